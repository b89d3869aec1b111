// Shared pieces of the unit tests.
#include "unit/support.hpp"

#include <map>

#include "app/run.hpp"
#include "sieve/oddbitmap.hpp"
#include "textio/textchannel.hpp"
#include "timing/checkpoints.hpp"

namespace support {

void ResetProgram() {
  // This runs both before and after each test, so OddBitmap may already be null; only a block that
  // is still held is released.
  if (OddBitmap != nullptr) platform::Release(OddBitmap);
  OddBitmap = nullptr;
  // Swapping with an empty Text gives back the slot's storage instead of only shortening it.
  for (Text& slot : ArgSlots) Text().swap(slot);
  fake::Reset();
  // The exe name is set again after fake::Reset because ReportBytes and IsBeforeThenReport build
  // reports with ExeName.
  fake::SetExeFileName(std::string(ExeName));
  ConsoleOut = TextChannel{};
  ConsoleIn = TextChannel{};
  PrimeFile = TextChannel{};
  PendingIoError = 0;
  LimitCount = 0;
  DebugMode = false;
  SieveBound = 0;
  // Dmx is zeroed, so a test that needs the masks calls FillDmx itself.
  for (std::uint32_t& mask : Dmx) mask = 0;
  for (MsOfDay& slot : Checkpoints) slot = 0;
}

namespace {

// Every test starts from a fresh process, as far as the program can tell.
class ResetAroundEachTest : public ::testing::EmptyTestEventListener {
  // Resetting before and after keeps a test from seeing state left by one that stopped halfway.
  void OnTestStart(const ::testing::TestInfo&) override { ResetProgram(); }
  void OnTestEnd(const ::testing::TestInfo&) override { ResetProgram(); }
};

// The lambda runs during static initialization, before any test starts; Google Test takes
// ownership of the appended listener.
const bool Registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAroundEachTest);
  return true;
}();

}  // namespace

std::optional<int> RunProgram() {
  return RunToExit([] { RunSequence(); });
}

std::vector<std::string> Writes(const fake::Object& object) {
  std::vector<std::string> writes;
  std::size_t at = 0;
  // Sizes are taken in order from the start: sizes {128, 76} give bytes 0 to 127 and 128 to 203.
  for (std::uint32_t size : object.writeSizes) {
    writes.push_back(object.bytes.substr(at, size));
    at += size;
  }
  return writes;
}

std::string Out() { return fake::StandardOutput().bytes; }

std::string FromCp932(std::string_view bytes) { return Iconv(bytes, "CP932", "UTF-8"); }
std::string ToCp932(std::string_view utf8) { return Iconv(utf8, "UTF-8", "CP932"); }

std::string ReportBytes(std::string_view className, std::string_view offset,
                        std::string_view messageUtf8) {
  std::string report(className);
  report += ToCp932("がモジュール ");
  report += ExeName;
  report += ToCp932(" の ");
  report += offset;
  report += ToCp932(" で発生しました。");
  report += '\n';
  report += ToCp932(messageUtf8);
  report += "\r\n";
  return report;
}

::testing::AssertionResult IsBeforeThenReport(std::string_view out, std::string_view before,
                                              std::string_view className,
                                              std::string_view messageUtf8, std::string* offset) {
  if (out.substr(0, before.size()) != before)
    return ::testing::AssertionFailure()
           << "output does not begin with the expected lines:\n  output:   "
           << ::testing::PrintToString(std::string(out))
           << "\n  expected: " << ::testing::PrintToString(std::string(before));
  // at is where the eight offset digits begin: after before, the class name, the fixed text that
  // follows it, the exe name and the text after that.
  const std::size_t at = before.size() + className.size() + ToCp932("がモジュール ").size() +
                         ExeName.size() + ToCp932(" の ").size();
  // min keeps substr from throwing when out ends before at; a short output then gives fewer than
  // eight characters.
  const std::string digits(out.substr(std::min(at, out.size()), 8));
  const bool hex =
      digits.size() == 8 && digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  // When the digits are not eight uppercase hex digits, XXXXXXXX makes the expected report
  // impossible to match, so the check fails and shows both texts.
  const std::string expected = ReportBytes(className, hex ? digits : "XXXXXXXX", messageUtf8);
  // The whole rest of out is compared, so any bytes after the report also fail the check.
  if (!hex || out.substr(before.size()) != expected)
    return ::testing::AssertionFailure()
           << "no failure report after the expected lines:\n  got:      "
           << ::testing::PrintToString(std::string(out.substr(before.size())))
           << "\n  expected: " << ::testing::PrintToString(expected);
  if (offset != nullptr) *offset = digits;
  return ::testing::AssertionSuccess();
}

std::string Lines(const std::vector<std::uint32_t>& numbers) {
  std::string text;
  for (std::uint32_t n : numbers) text += std::to_string(n) + "\r\n";
  return text;
}

std::vector<std::uint32_t> PrimesUpTo(std::uint32_t limit) {
  std::vector<std::uint32_t> primes;
  for (std::uint32_t n = 2; n <= limit; ++n) {
    bool prime = true;
    for (std::uint32_t p : primes) {
      // Only primes up to the square root of n are tried; limits 0 and 1 give an empty list.
      if (p * p > n) break;
      if (n % p == 0) {
        prime = false;
        break;
      }
    }
    if (prime) primes.push_back(n);
  }
  return primes;
}

}  // namespace support
