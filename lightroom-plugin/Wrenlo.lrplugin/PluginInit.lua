-- Runs when Lightroom Classic loads the plug-in. The application reads the version below (the
-- text between the first two double quotes of the first line naming it) to tell whether the
-- installed copy is current.
PLUGIN_VERSION = "1.1.0"
