# Libraries from Debian's packages (installed by scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# Its library interface, for JPEG files encoded row by row.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
# The stand-in for the SRUM database (platform/simulated/jet).
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_package(date CONFIG REQUIRED)
# The benchmarks share the tests' fixtures, some of them GoogleTest ones.
if(MENDREL_BUILD_TESTS OR MENDREL_BUILD_BENCH)
  find_package(GTest REQUIRED)
endif()
if(MENDREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # Peers in bench_data: of our TOML reader, and of our PDF text reader
  # (poppler, as pdftotext).
  find_package(toml11 REQUIRED)
  pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
endif()
