# Imported targets for every library the project links; each component picks from these.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(TBB REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GEOS REQUIRED IMPORTED_TARGET geos)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The pairing link's QR code.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# The Secret Service client: the refresh tokens of connected accounts.
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
find_package(GTest REQUIRED)

add_library(duckdb_c SHARED IMPORTED)
set_target_properties(duckdb_c PROPERTIES
    IMPORTED_LOCATION ${WRENLO_THIRD_PARTY}/duckdb/lib/libduckdb.so
    IMPORTED_NO_SONAME OFF)
target_include_directories(duckdb_c SYSTEM INTERFACE ${WRENLO_THIRD_PARTY}/duckdb/include)

# ONNX Runtime is loaded with dlopen: only its C headers are needed at build time.
add_library(onnxruntime_headers INTERFACE)
target_include_directories(onnxruntime_headers SYSTEM INTERFACE ${WRENLO_THIRD_PARTY}/onnxruntime/include)

add_library(usearch_headers INTERFACE)
target_include_directories(usearch_headers SYSTEM INTERFACE ${WRENLO_THIRD_PARTY}/usearch/include)
