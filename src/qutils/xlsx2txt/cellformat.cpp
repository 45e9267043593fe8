#include "qutils/xlsx2txt/cellformat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qutils::xlsx2txt {

namespace {

// SpreadsheetML built-in number formats (ECMA-376 Part 1, 18.8.30); the ids left out are locale-specific.
const char* const kBuiltin[50] = {"General",
                                  "0",
                                  "0.00",
                                  "#,##0",
                                  "#,##0.00",
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  "0%",
                                  "0.00%",
                                  "0.00E+00",
                                  "# ?/?",
                                  "# ?\?/??",
                                  "mm-dd-yy",
                                  "d-mmm-yy",
                                  "d-mmm",
                                  "mmm-yy",
                                  "h:mm AM/PM",
                                  "h:mm:ss AM/PM",
                                  "h:mm",
                                  "h:mm:ss",
                                  "m/d/yy h:mm",
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  "#,##0 ;(#,##0)",
                                  "#,##0 ;[Red](#,##0)",
                                  "#,##0.00;(#,##0.00)",
                                  "#,##0.00;[Red](#,##0.00)",
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  "mm:ss",
                                  "[h]:mm:ss",
                                  "mmss.0",
                                  "##0.0E+0",
                                  "@"};

// Codes that are dates or times by name, whatever their value: the built-in ones and a few that
// spreadsheet programs write for their own date and time styles.
const char* const kDateCodes[] = {"mm-dd-yy",   "d-mmm-yy",      "d-mmm",       "mmm-yy",
                                  "h:mm am/pm", "h:mm:ss am/pm", "m/d/yy h:mm", "yyyy-mm-dd hh:mm:ss",
                                  "dd/mm/yyyy", "m/d/yy",        "m/d/yyyy"};
const char* const kTimeCodes[] = {"h:mm",  "h:mm:ss",  "mm:ss",  "[h]:mm:ss", "mmss.0",
                                  "hh:mm", "hh:mm:ss", "h:mm;@", "hh:mm;@"};

std::string normalise(const std::string& code) {
    std::string out;
    out.reserve(code.size());
    for (char c : code) {
        if (c == '\\') {
            continue;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

bool one_of(const std::string& code, const char* const* list, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (code == list[i]) {
            return true;
        }
    }
    return false;
}

std::size_t code_points(const std::string& s, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

// Date or time letters outside brackets. An elapsed-time section ([h], [mm], [ss]) makes the code a
// duration, which is written as a number.
bool has_date_letters(const std::string& code) {
    bool inside = false;
    std::string section;
    for (char c : code) {
        if (inside) {
            if (c == ']') {
                inside = false;
                if (!section.empty() && section.find_first_not_of("hms") == std::string::npos) {
                    return false;
                }
            } else {
                section.push_back(c);
            }
            continue;
        }
        if (c == '[') {
            inside = true;
            section.clear();
        }
    }
    inside = false;
    for (char c : code) {
        if (c == '[') {
            inside = true;
        } else if (c == ']') {
            inside = false;
        } else if (!inside && std::strchr("dmyhs", c) && c != '\0') {
            return true;
        }
    }
    return false;
}

// A whole number written exactly as General shows it: digits without a leading zero (or "0"), an
// optional minus sign (not "-0").
bool plain_integer(const std::string& text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits = text.size() - i;
    if (digits == 0 || (text[i] == '0' && (digits > 1 || i == 1))) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// The stored text without surrounding white space and without one leading plus sign, as the number
// readers take it.
std::string_view number_part(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::strchr(" \t\r\n", text[b])) {
        ++b;
    }
    while (e > b && std::strchr(" \t\r\n", text[e - 1])) {
        --e;
    }
    if (b < e && text[b] == '+') {
        ++b;
    }
    return std::string_view(text).substr(b, e - b);
}

bool parse_double(std::string_view text, double& value) {
    if (text.empty()) {
        return false;
    }
    const char* last = text.data() + text.size();
    const auto r = std::from_chars(text.data(), last, value);
    return r.ec == std::errc() && r.ptr == last && std::isfinite(value);
}

// A stored number as decimal digits: the value is 0.digits times ten to the power `point`. Numbers are
// written from these digits, never from the nearest double, so that no digit appears that is not in the
// file (a double shows 1.1499999999999999 for 1.15 once asked for more than its 17 significant digits).
struct Decimal {
    bool negative = false;
    std::string digits;  // without leading zeros; empty for zero
    long long point = 0;
};

// Reads what the number reader accepts: an optional minus sign, digits with an optional point (at least
// one digit on either side), an optional exponent.
bool parse_decimal(std::string_view text, Decimal& d) {
    std::size_t i = 0;
    d = Decimal{};
    if (i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    long long before_point = 0;
    bool seen_point = false, any_digit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any_digit = true;
            if (d.digits.empty() && c == '0') {
                if (seen_point) {
                    --before_point;  // a leading zero after the point moves the point
                }
                continue;
            }
            d.digits.push_back(c);
            if (!seen_point) {
                ++before_point;
            }
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    if (!any_digit) {
        return false;
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            minus = text[i] == '-';
            ++i;
        }
        if (i == text.size()) {
            return false;
        }
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            // The double reader has already bounded the value; a long exponent can only be of a zero.
            exponent = std::min(exponent * 10 + (text[i] - '0'), 1000000000LL);
        }
        if (minus) {
            exponent = -exponent;
        }
    }
    if (i != text.size()) {
        return false;
    }
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
    }
    d.point = d.digits.empty() ? 0 : before_point + exponent;
    return true;
}

// Fixed-point text with `decimals` decimals, rounded half away from zero in decimal. A negative number
// keeps its sign when it rounds to zero, as the six-decimal rendering of the format's readers does.
std::string fixed(const Decimal& d, int decimals) {
    const long long n = decimals;
    const long long keep = d.point + n;  // digits of the value times 10^n
    std::string r;
    if (d.digits.empty() || keep < 0) {
        r = "0";
    } else if (keep == 0) {
        r = d.digits[0] >= '5' ? "1" : "0";
    } else if (keep >= static_cast<long long>(d.digits.size())) {
        r = d.digits;
        r.append(static_cast<std::size_t>(keep) - d.digits.size(), '0');
    } else {
        r = d.digits.substr(0, static_cast<std::size_t>(keep));
        if (d.digits[static_cast<std::size_t>(keep)] >= '5') {
            std::size_t k = r.size();
            while (k > 0 && r[k - 1] == '9') {
                r[--k] = '0';
            }
            if (k == 0) {
                r.insert(r.begin(), '1');
            } else {
                ++r[k - 1];
            }
        }
    }
    if (r.size() <= static_cast<std::size_t>(n)) {
        r.insert(0, static_cast<std::size_t>(n) + 1 - r.size(), '0');
    }
    if (n > 0) {
        r.insert(r.size() - static_cast<std::size_t>(n), 1, '.');
    }
    if (d.negative) {
        r.insert(r.begin(), '-');
    }
    return r;
}

std::string trimmed_general(const Decimal& d) {
    std::string s = fixed(d, 6);
    while (s.back() == '0') {
        s.pop_back();
    }
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// Proleptic Gregorian date of a day number counted from 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

constexpr std::int64_t kMsPerDay = 86400000;

// Milliseconds of a day count, rounded as spreadsheet programs do before they show a time.
bool to_ms(double days, std::int64_t& ms) {
    const double v = std::round(days * static_cast<double>(kMsPerDay));
    if (!(std::fabs(v) < 9.0e18)) {
        return false;
    }
    ms = static_cast<std::int64_t>(v);
    return true;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

void two(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + (v / 10) % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// Pattern pieces: values below 256 are literal bytes, the rest stand for date fields.
enum Token : int {
    kYear4 = 256,
    kYear2,
    kHour24,
    kHour12,
    kMinute,
    kSecond,
    kDay,
    kAmPm,
    kMonthFull,
    kMonthAbbr,
    kMonth,
};

using Pattern = std::vector<int>;

// Replaces every occurrence of the literal `what` (left to right, not overlapping) by `with`.
void replace(Pattern& p, const char* what, std::initializer_list<int> with) {
    const std::size_t n = std::strlen(what);
    Pattern out;
    out.reserve(p.size());
    for (std::size_t i = 0; i < p.size();) {
        bool match = i + n <= p.size();
        for (std::size_t k = 0; match && k < n; ++k) {
            match = p[i + k] == static_cast<unsigned char>(what[k]);
        }
        if (match) {
            out.insert(out.end(), with.begin(), with.end());
            i += n;
        } else {
            out.push_back(p[i++]);
        }
    }
    p.swap(out);
}

Pattern make_pattern(const std::string& code) {
    // Only the first section applies to a date; bracketed parts (locale, colour) are not shown.
    const std::string first = code.substr(0, code.find(';'));
    Pattern p;
    bool inside = false;
    for (char c : first) {
        if (c == '[') {
            inside = true;
        } else if (c == ']') {
            inside = false;
        } else if (!inside) {
            p.push_back(static_cast<unsigned char>(c));
        }
    }
    replace(p, "yyyy", {kYear4});
    replace(p, "yy", {kYear2});
    replace(p, "hh:mm", {kHour24, ':', kMinute});
    replace(p, "h", {kHour12});
    replace(p, "ss", {kSecond});
    replace(p, "dddd", {'d'});
    replace(p, "dd", {'d'});
    replace(p, "d", {kDay});
    replace(p, "am/pm", {kAmPm});
    replace(p, "mmmm", {kMonthFull});
    replace(p, "mmm", {kMonthAbbr});
    replace(p, ":mm", {':', kMinute});
    replace(p, "mm", {kMonth});
    replace(p, "m", {kMonth});
    return p;
}

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

}  // namespace

const char* builtin_format_code(int id) {
    return id >= 0 && id < 50 ? kBuiltin[id] : nullptr;
}

NumberFormat classify_format(const std::string& raw) {
    NumberFormat f;
    f.code = normalise(raw);
    const std::string& c = f.code;
    if (one_of(c, kDateCodes, std::size(kDateCodes))) {
        f.kind = FormatKind::Date;
    } else if (one_of(c, kTimeCodes, std::size(kTimeCodes))) {
        f.kind = FormatKind::Time;
    } else if (c == "0%" || c == "0.00%") {
        f.kind = FormatKind::Percent;
    } else if (has_date_letters(c)) {
        f.kind = FormatKind::DateLike;
    } else if (c.compare(0, 3, "0.0") == 0) {
        f.kind = FormatKind::Decimals;
        // The characters after the first point up to the next point (or the end), one more when the
        // code holds a percent sign: 0.00_);[red](0.00) has twelve, 0.0% three.
        const std::size_t next = c.find('.', 2);
        f.decimals = static_cast<int>(code_points(c, 2, next)) + (c.find('%') != std::string::npos ? 1 : 0);
    }
    return f;
}

std::string render_time(double days) {
    std::int64_t ms = 0;
    if (!to_ms(days, ms)) {
        return "00:00";
    }
    const std::int64_t of_day = ms - floor_div(ms, kMsPerDay) * kMsPerDay;
    const auto minutes = static_cast<unsigned>(of_day / 60000);
    std::string out;
    two(out, minutes / 60);
    out.push_back(':');
    two(out, minutes % 60);
    return out;
}

bool render_date(const std::string& code, double days, bool date1904, std::string& out) {
    std::int64_t ms = 0;
    if (!to_ms(days, ms)) {
        return false;
    }
    // Day numbers from 1970-01-01 of the two epochs.
    const std::int64_t epoch = date1904 ? -24107 : -25569;
    const std::int64_t day = floor_div(ms, kMsPerDay);
    const std::int64_t of_day = ms - day * kMsPerDay;
    if (day > 3000000 || day < -3000000) {
        return false;
    }
    std::int64_t year;
    unsigned month, mday;
    civil_from_days(epoch + day, year, month, mday);
    if (year < 1 || year > 9999) {
        return false;
    }
    const auto secs = static_cast<unsigned>(of_day / 1000);
    const unsigned hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;
    const unsigned hour12 = hour % 12 == 0 ? 12 : hour % 12;

    std::string text;
    for (int t : make_pattern(code)) {
        switch (t) {
            case kYear4:
                text += std::to_string(year);
                break;
            case kYear2:
                two(text, static_cast<unsigned>(year % 100));
                break;
            case kHour24:
                two(text, hour);
                break;
            case kHour12:
                two(text, hour12);
                break;
            case kMinute:
                two(text, minute);
                break;
            case kSecond:
                two(text, second);
                break;
            case kDay:
                two(text, mday);
                break;
            case kAmPm:
                text += hour < 12 ? "AM" : "PM";
                break;
            case kMonthFull:
                text += kMonths[month - 1];
                break;
            case kMonthAbbr:
                text.append(kMonths[month - 1], 3);
                break;
            case kMonth:
                two(text, month);
                break;
            default:
                text.push_back(static_cast<char>(t));
        }
    }
    const auto b = text.find_first_not_of(" \t\r\n");
    const auto e = text.find_last_not_of(" \t\r\n");
    out = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    return true;
}

std::string number_text(const std::string& stored, const NumberFormat* format, bool typed, bool date1904) {
    if (!format && !typed) {
        return stored;  // neither a style nor a type: written as stored
    }
    const FormatKind kind = format ? format->kind : FormatKind::General;
    if (kind == FormatKind::General && plain_integer(stored)) {
        return stored;  // what the six-decimal rendering trims back to
    }
    const std::string_view number = number_part(stored);
    double value = 0;
    if (!parse_double(number, value)) {
        return stored;
    }
    const bool exponent = number.find_first_of("Ee") != std::string_view::npos;
    std::string out;
    Decimal decimal;
    switch (kind) {
        case FormatKind::Date:
            return render_date(format->code, value, date1904, out) ? out : stored;
        case FormatKind::Time:
            return render_time(value);
        case FormatKind::DateLike:
            if (value >= 1) {
                return render_date(format->code, value, date1904, out) ? out : stored;
            }
            return render_time(value);
        case FormatKind::Percent:
            return stored;
        case FormatKind::Decimals:
            if (!parse_decimal(number, decimal)) {
                return stored;
            }
            if (exponent) {
                // 0.00 is also the plain two-decimal format, whose exponent forms get six decimals;
                // the other codes keep the stored text.
                return format->code == "0.00" ? fixed(decimal, 6) : stored;
            }
            return fixed(decimal, format->decimals);
        case FormatKind::General:
            break;
    }
    if (!parse_decimal(number, decimal)) {
        return stored;
    }
    return exponent ? fixed(decimal, 6) : trimmed_general(decimal);
}

}  // namespace qutils::xlsx2txt
