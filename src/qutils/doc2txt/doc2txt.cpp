/*
 * Gets the text of a .doc file by running antiword as a child process and cleaning up what it
 * prints. doc2txt_win picks an executable, runs it under a time and an output limit, decodes both
 * of its streams, then returns the text or raises ExtractError; rejoin undoes the line wrapping
 * when asked. Both public decoders share one loop, decode_utf8, which advances by one checked
 * sequence at a time and differs between them only in its treatment of encoded surrogates.
 */
#include "qutils/doc2txt/doc2txt.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "platform/system.h"
#include "qutils/common.h"
#include "qutils/subprocess.h"

namespace qutils::doc2txt {

namespace {

// Text beyond this is not a real document's text; such output is refused rather than cut.
constexpr std::size_t kOutputLimit = 256u << 20;

// Scans back to the last separator: "/opt/aw/antiword" gives "/opt/aw", a bare "antiword" gives
// ".".
std::string folder_of(const std::string& path) {
    std::size_t slash = path.size();
    while (slash > 0 && !platform::is_path_separator(path[slash - 1])) {
        --slash;
    }
    if (slash == 0) {
        return ".";
    }
    // A separator at index 0 is the root itself and must stay, or "/antiword" would give an empty
    // folder.
    return slash == 1 ? path.substr(0, 1) : path.substr(0, slash - 1);
}

// Warnings of the extraction code go to the console on one line: category, ": ", message.
void runtime_warning(const std::string& message) {
    // Shared by all callers, so that warnings from several threads do not mix; the line is built
    // before the lock is taken.
    static std::mutex mutex;
    const std::string line = "RuntimeWarning: " + message + "\n";
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid one.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) {
        return 1;
    }
    std::size_t len;
    // Bounds of the second byte alone; the lead bytes E0, ED, F0 and F4 narrow them below, while
    // later bytes may be anything in 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) {
            lo = 0xA0;  // overlong
        } else if (c == 0xED) {
            hi = 0x9F;  // surrogates
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) {
            lo = 0x90;
        } else if (c == 0xF4) {
            hi = 0x8F;  // beyond U+10FFFF
        }
    } else {
        // A stray continuation byte (80..BF), C0 or C1, which could only start overlong forms, or
        // a lead above F4.
        return 0;
    }
    // Must come before the reads below: a sequence cut off by the end of the string is invalid.
    if (i + len > s.size()) {
        return 0;
    }
    if (at(i + 1) < lo || at(i + 1) > hi) {
        return 0;
    }
    for (std::size_t k = 2; k < len; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
            return 0;
        }
    }
    return len;
}

}  // namespace

namespace {

// A surrogate encoded as if it were a character: ED A0..BF 80..BF. Its UTF-16 value, or 0.
unsigned encoded_surrogate(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i + 3 > s.size() || at(i) != 0xED || at(i + 1) < 0xA0 || at(i + 1) > 0xBF || at(i + 2) < 0x80 ||
        at(i + 2) > 0xBF) {
        return 0;
    }
    // ED A0 BD gives D000 | 20<<6 | 3D = D83D. Results lie in D800..DFFF, so 0 is free to mean
    // "none".
    return 0xD000u | ((at(i + 1) & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
}

// Has no one-byte form, so code must be at least 0x80; decode_utf8 passes U+FFFD or values from
// U+10000 up.
void append_utf8(unsigned code, std::string& out) {
    if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
}

// Valid sequences are copied unchanged apart from line ends. The offset in the error message
// counts bytes from 0.
std::string decode_utf8(const std::string& bytes, const std::string& what, bool join_surrogates) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = utf8_sequence(bytes, i);
        if (len == 0) {
            const unsigned unit = join_surrogates ? encoded_surrogate(bytes, i) : 0;
            if (unit == 0) {
                throw ExtractError(what + "不是有效的 UTF-8 文本（第 " + std::to_string(i) + " 字节）");
            }
            // Only a high surrogate looks ahead for a partner. Looking past the end is fine, as
            // encoded_surrogate checks the length and returns 0.
            const unsigned low = unit < 0xDC00 ? encoded_surrogate(bytes, i + 3) : 0;
            if (low >= 0xDC00) {
                // D83D followed by DE00 gives 10000 + (3D << 10) + 200 = U+1F600.
                append_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
                i += 6;
            } else {
                append_utf8(0xFFFD, out);
                // Only the lone surrogate is consumed, so a high one that follows it can still
                // pair with its own low half.
                i += 3;
            }
            continue;
        }
        if (bytes[i] == '\r') {
            out.push_back('\n');
            // Steps over the CR here and over the LF with the common advance below, so CR LF
            // yields a single LF.
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.append(bytes, i, len);
        }
        i += len;
    }
    return out;
}

}  // namespace

std::string decode_utf8_strict(const std::string& bytes, const std::string& what) {
    return decode_utf8(bytes, what, false);
}

std::string decode_antiword_output(const std::string& bytes, const std::string& what) {
    return decode_utf8(bytes, what, true);
}

// A line end inside a paragraph vanishes and only empty lines leave a break: "ab\ncd\n\nef\n"
// becomes "abcd\nef\n", its last LF coming from the empty piece after the final line end.
std::string rejoin(const std::string& output) {
    static const std::string ideographic_space = "\xE3\x80\x80";  // U+3000
    static const std::string no_break_space = "\xC2\xA0";         // U+00A0
    static const std::string full_stop = "\xE3\x80\x82";          // 。
    std::string result;
    result.reserve(output.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = output.find('\n', start);
        const std::size_t stop = end == std::string::npos ? output.size() : end;
        if (stop == start) {
            result.push_back('\n');
        } else {
            for (std::size_t i = start; i < stop;) {
                // Near the end compare sees fewer bytes and simply does not match; no pattern
                // contains LF, so a match cannot run into the next line.
                if (output.compare(i, 3, ideographic_space) == 0 || output.compare(i, 3, full_stop) == 0) {
                    result.push_back(' ');
                    i += 3;
                } else if (output.compare(i, 2, no_break_space) == 0) {
                    result.push_back(' ');
                    i += 2;
                } else {
                    result.push_back(output[i++]);
                }
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

std::string doc2txt_win(const std::string& doc_path, const std::string& antiword_path,
                        bool antiword_try_wrap) {
    // The program folder's antiword (on Windows "antiword" names antiword.exe), else the one on PATH.
    std::string tool = find_in_path(antiword_path);
    if (tool.empty()) {
        tool = find_in_path("antiword");
    }
    if (tool.empty()) {
        throw ExtractError("无法启动 antiword（找不到可执行文件）：" + antiword_path);
    }
    RunOptions options;
    // antiword finds its mapping files in $HOME/.antiword, then in its system folder.
    options.environment = {"HOME=" + folder_of(tool)};
    options.time_limit = kAntiwordTimeLimit;
    options.output_limit = kOutputLimit;
    const RunResult result = run_process(tool, {tool, "-m", "UTF-8.txt", doc_path}, options);
    // The limits are checked before decoding: a run that was stopped or cut short is reported as
    // such, not as invalid UTF-8 from a character split at the cut.
    if (result.timed_out) {
        throw ExtractError("antiword 超过 " + std::to_string(kAntiwordTimeLimit.count()) +
                           " 秒未结束，已终止：" + doc_path);
    }
    if (result.out_truncated) {
        throw ExtractError("antiword 输出超过 " + std::to_string(kOutputLimit >> 20) + " MB：" + doc_path);
    }
    // Both streams are decoded before the exit status is looked at, so invalid bytes in either
    // raise the decoding error first.
    const std::string out = decode_antiword_output(result.out, "antiword 的输出");
    const std::string err = decode_antiword_output(result.err, "antiword 的错误输出");
    // The detail from antiword goes to the console; the exception carries only a general message.
    if (!result.exited || result.exit_code != 0) {
        runtime_warning(err);
        throw ExtractError("处理doc出错");
    }
    return antiword_try_wrap ? rejoin(out) : out;
}

}  // namespace qutils::doc2txt
