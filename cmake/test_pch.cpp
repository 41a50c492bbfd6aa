// Precompiled-header carrier for the test executables.
