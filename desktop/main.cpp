// The wrenlo executable: one process supervises, a copy of it (the worker) is the application.
#include "desktop/app_assets/embedded.hpp"
#include "desktop/startup/run.hpp"

int main(int argc, char** argv) { return startup::run(argc, argv, app_assets::embedded_table()); }
