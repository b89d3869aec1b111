// Process services on Win32: the one command line split into arguments, our
// own file name, the image base, the exit.
#include "platform/commandline.hpp"
#include "platform/platform.hpp"

#include <windows.h>
#include <cstring>

namespace platform {

namespace {
// The program's own name, then the arguments, each ended by a zero byte, in
// one block from the run's heap.
const char* Words = nullptr;
std::size_t WordCount = 0;
char ModulePath[32768];  // the longest path the system hands out, and its zero
std::string_view ExeName;

// The multi-byte characters of the command line are those of the system's
// ANSI code page: the Shift-JIS ones on 932, none on 1252.
bool IsSystemLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

// The part after the last directory separator. Scanned from the front, so
// that the trail byte of a double-byte character (0x5C in 表) is not taken
// for a backslash.
std::string_view WithoutDirectory(std::string_view path) {
  std::size_t nameStart = 0;
  for (std::size_t at = 0; at < path.size(); ++at) {
    const char c = path[at];
    if (c == '\\' || c == '/' || c == ':') {
      nameStart = at + 1;
    } else if (IsDBCSLeadByte(static_cast<BYTE>(c)) && at + 1 < path.size()) {
      ++at;
    }
  }
  return path.substr(nameStart);
}
}  // namespace

bool Startup(int, char**) {
  // A name on an empty drive must fail with its code, not wait on a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

  // First, so that a failure report from here on names the program.
  const DWORD length = GetModuleFileNameA(nullptr, ModulePath, sizeof ModulePath);
  ExeName = WithoutDirectory(std::string_view(ModulePath, length < sizeof ModulePath ? length : 0));

  const std::string_view line = GetCommandLineA();
  char* const words = static_cast<char*>(Allocate(line.size() + 1));
  if (words == nullptr) return false;
  WordCount = SplitCommandLine(line, IsSystemLeadByte, words);
  Words = words;
  return true;
}

int ArgumentCount() { return WordCount == 0 ? 0 : static_cast<int>(WordCount) - 1; }

std::string_view Argument(int index) {
  const char* word = Words;
  for (int k = 0; k <= index; ++k) word += std::strlen(word) + 1;  // past the name and those before
  return word;
}

std::string_view ExeFileName() { return ExeName; }

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)); }

void ExitProcess(int code) { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace platform
