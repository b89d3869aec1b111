// Code-page conversion for the tests on POSIX, through iconv(1).
#include "unit/support.hpp"

#include <unistd.h>
#include <cstdio>
#include <map>

namespace support {

// Runs the iconv command on the bytes through a temporary file and keeps converted results in a
// static cache. Any failure adds a test failure and returns an empty string.
std::string Iconv(std::string_view bytes, const char* from, const char* to) {
  static std::map<std::string, std::string> cache;
  const std::string key = std::string(from) + '\0' + std::string(bytes);
  if (auto hit = cache.find(key); hit != cache.end()) return hit->second;

  char path[] = "/tmp/pellarn-iconv-XXXXXX";
  // mkstemp replaces the XXXXXX in path with a unique name and opens the new file.
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "no temporary file for iconv";
    return {};
  }
  // The write counts only if every byte went in one call; otherwise iconv is not run and status
  // stays -1.
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string result;
  int status = -1;
  if (written) {
    const std::string command = std::string("iconv -f ") + from + " -t " + to + " < " + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char chunk[4096];
      std::size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.append(chunk, got);
      // pclose gives the command's exit status, which must be 0 for the result to be used.
      status = pclose(pipe);
    }
  }
  // The temporary file is removed whether or not the conversion worked.
  unlink(path);
  if (status != 0) {
    ADD_FAILURE() << "iconv -f " << from << " -t " << to << " rejected the text";
    return {};
  }
  // Only successful conversions enter the cache.
  cache.emplace(key, result);
  return result;
}

}  // namespace support
