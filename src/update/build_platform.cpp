/*
 * Maps the compiler's predefined macros to a system and a processor name, then passes both through
 * one check against the accepted names, so a running build and names given by a caller meet the
 * same rules.
 */
#include "update/build_platform.h"

namespace qos::update {

// Matching is exact and case-sensitive, and the system is checked first, so its error wins when
// both names are wrong.
Result<BuildPlatform> BuildPlatform::from_names(std::string_view os, std::string_view arch) {
  if (os != "linux" && os != "darwin" && os != "windows") {
    return make_error("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
  }
  if (arch != "x86" && arch != "x86_64" && arch != "arm" && arch != "aarch64") {
    return make_error(
        "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or "
        "`aarch64`.");
  }
  return BuildPlatform{std::string(os), std::string(arch)};
}

std::string_view compiled_os_name() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

// Names the processor the build was compiled for, not the machine's: a 32-bit x86 build on a
// 64-bit system still says "x86". The _M_ macros are the Microsoft compiler's spellings.
std::string_view compiled_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return "unknown";
#endif
}

Result<BuildPlatform> running_build_platform() {
  return BuildPlatform::from_names(compiled_os_name(), compiled_arch_name());
}

}  // namespace qos::update
