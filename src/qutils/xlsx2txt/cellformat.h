// Text of one worksheet cell in the CSV shape: the number formats that decide how a stored number is
// written (fixed decimals, percentages, dates and times) and the writing itself.
#pragma once

#include <string>

namespace qutils::xlsx2txt {

// How a number format writes a stored number.
enum class FormatKind {
    General,   // six decimals, trailing zeros and point removed (exponent-stored: six decimals kept)
    Decimals,  // a code beginning with 0.0: a fixed number of decimals
    Percent,   // 0% and 0.00%: the stored text
    Date,      // a known date format: rendered through the pattern whatever the value
    Time,      // a known time format: hour and minute of the day fraction
    DateLike,  // another code with date or time letters: a date from 1, a time below 1
};

struct NumberFormat {
    FormatKind kind = FormatKind::General;
    int decimals = 0;
    std::string code;  // lower case, backslashes removed
};

// The built-in code of a format id 0 to 49, or null when the id has none.
const char* builtin_format_code(int id);

// Classifies a format code (as written by the workbook, or a built-in one).
NumberFormat classify_format(const std::string& code);

// The text of a numeric cell whose stored text is `stored`. `format` is null for a cell without a style;
// `typed` tells whether the cell carries an explicit numeric type.
std::string number_text(const std::string& stored, const NumberFormat* format, bool typed, bool date1904);

// The date pattern of a format code applied to a day count (epoch 1899-12-30, or 1904-01-01), trimmed;
// false when the date is outside the years 1 to 9999.
bool render_date(const std::string& code, double days, bool date1904, std::string& out);

// "HH:MM" of the day fraction of `days`.
std::string render_time(double days);

}  // namespace qutils::xlsx2txt
