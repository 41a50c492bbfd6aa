// The file manager through the freedesktop FileManager1 interface, xdg-open as the fall-back.
#include "desktop/platform/file_manager.hpp"

#include "desktop/platform/child_process.hpp"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <string>
#include <thread>

namespace platform {
namespace {

// "file://" and the path's bytes, percent-encoded outside the unreserved characters and "/".
std::string file_uri_of(const std::filesystem::path& file) {
    std::string uri = "file://";
    for (unsigned char c : file.native()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/';
        if (plain) {
            uri.push_back(char(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

bool show_items_on_session_bus(const std::filesystem::path& file) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    const std::string uri = file_uri_of(file);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", &error, &reply, "ass", 1, uri.c_str(), "");
    sd_bus_error_free(&error);
    if (reply) sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return called >= 0;
}

} // namespace

Result<void> show_in_file_manager(const std::filesystem::path& file) {
    if (show_items_on_session_bus(file)) return {};
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    // xdg-open may wait for the program it starts: never keep the caller waiting on it.
    std::thread([folder] { (void)run_capture("xdg-open", {folder.native()}); }).detach();
    return {};
}

} // namespace platform
