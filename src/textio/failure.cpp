// The failure report's messages and its two lines, composed from what they
// are given alone: the run's state and the platform are the caller's.
#include "textio/failure.hpp"

#include <algorithm>
#include <cstring>

#include "platform/platform.hpp"
#include "textio/decimal.hpp"

namespace {

// Codes of the runtime's own that have messages of their own, although no
// failure of this program produces them: kept so that the table is whole.
constexpr std::int32_t ErrorReadBeyondEnd = 100;
constexpr std::int32_t ErrorDiskWrite = 101;
constexpr std::int32_t ErrorNotANumber = 106;

std::string_view TableMessage(std::int32_t code) {
  switch (code) {
    case platform::ErrorFileNotFound: return texts::FileNotFound;
    case platform::ErrorPathNotFound: return texts::InvalidFileName;
    case platform::ErrorTooManyOpenFiles: return texts::TooManyOpenFiles;
    case platform::ErrorAccessDenied: return texts::AccessDenied;
    case ErrorReadBeyondEnd: return texts::ReadBeyondEnd;
    case ErrorDiskWrite: return texts::DiskFull;
    case ErrorNotANumber: return texts::NotANumber;
    default: return {};  // the general "I/O エラー (n)" form
  }
}

void Add(ReportText& text, std::string_view piece) {
  const std::size_t part = std::min(piece.size(), sizeof text.bytes - text.length);
  std::memcpy(text.bytes + text.length, piece.data(), part);
  text.length += part;
}

}  // namespace

ReportText ComposeReport(std::string_view className, std::string_view message,
                         std::string_view exeFileName, std::uint32_t offset) {
  char hex[8];
  for (int k = 7, shift = 0; k >= 0; --k, shift += 4)
    hex[k] = "0123456789ABCDEF"[(offset >> shift) & 15];

  ReportText report;
  Add(report, className);
  Add(report, texts::ReportAtModule);
  Add(report, exeFileName);
  Add(report, texts::ReportOf);
  Add(report, std::string_view(hex, 8));
  Add(report, texts::ReportOccurred);
  Add(report, "\n");
  Add(report, message);
  if (!message.empty() && message.back() != '.') Add(report, ".");
  Add(report, "\r\n");
  return report;
}

std::string_view IoFailureMessage(std::int32_t code, ReportText& general) {
  const std::string_view message = TableMessage(code);
  if (!message.empty()) return message;
  char digits[MaxInt64Digits];
  char* const end = digits + sizeof digits;
  const char* start = FormatInt64(code, end);
  Add(general, texts::IoErrorOpen);
  Add(general, std::string_view(start, static_cast<std::size_t>(end - start)));
  Add(general, ")");
  return general.Text();
}
