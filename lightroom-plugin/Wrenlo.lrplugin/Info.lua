-- Manifest of the Wrenlo plug-in for Lightroom Classic.
return {
	LrSdkVersion = 10.0,
	LrSdkMinimumVersion = 6.0,
	LrToolkitIdentifier = "io.vuda.wrenlo.lightroom",
	LrPluginName = "Wrenlo",
	LrInitPlugin = "PluginInit.lua",
	VERSION = { major = 1, minor = 1, revision = 0 },
}
