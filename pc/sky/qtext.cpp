#include "pc/sky/qtext.h"

#include <QStringDecoder>

namespace sky {

namespace {
// Windows-1252 at 0x80-0x9F; the other bytes are Latin-1. Unassigned codes
// keep their C1 control value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString FromCp1252(const char* bytes, size_t length) {
  QString text;
  text.reserve(qsizetype(length));
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80 && c < 0xA0) text.append(QChar(kCp1252High[c - 0x80]));
    else text.append(QChar(char16_t(c)));
  }
  return text;
}
} // namespace

QString ToQString(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  if (!utf8.hasError()) return text;
  return FromCp1252(bytes.data(), bytes.size());
}

QString ToQString(const TStr& bytes, bool utf8) {
  const size_t length = size_t(bytes.Length());
  return utf8 ? QString::fromUtf8(bytes.CStr(), qsizetype(length)) : FromCp1252(bytes.CStr(), length);
}

std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

TStr TextStart(const TStr& text, size_t most) {
  if (size_t(text.Length()) <= most) return text;
  size_t n = most;
  while (n > 0 && !StartsCharacter(text, n)) --n;
  return TStr(text.CStr(), uint32_t(n));
}

TStr StartWithDots(const TStr& text, size_t most) {
  if (size_t(text.Length()) <= most) return text;
  return TextStart(text, most > 3 ? most - 3 : 0) + TStr("...");
}

QString ToShownLine(const TStr& text) {
  // The start alone may read otherwise than the whole (a Windows-1252 name
  // whose first bytes happen to be UTF-8): it is read as the whole is.
  return ToQString(StartWithDots(text, kLongestShownLine), IsUtf8(text));
}

QString ToShownCaption(const TStr& name, const TStr& kind) { return ToShownLine(name) + ToQString(kind); }

} // namespace sky
