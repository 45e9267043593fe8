// Handing files to the desktop and talking to the user outside the program's own windows: the
// clipboard block that a file manager pastes as files, opening a file with its associated
// application, system message boxes, and the C runtime locale of the process. Plain C++ (std::string
// paths and texts, no Qt).
//
// The clipboard and the boxes exist only on Windows; on Linux they are Qt's (qutils/clipboard.h,
// qutils/messagebox.h). The opener exists on both.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform {

// The CF_HDROP block of the Windows shell for `utf8_paths`: the 20-byte DROPFILES header
// (pFiles = 20, x = y = fNC = 0, fWide = 1, three bytes of padding; little-endian), then each path in
// UTF-16LE with "/" turned into "\" and one NUL character after it, then one more NUL character.
// Bytes that are not valid UTF-8 become U+FFFD. Built byte by byte, so it is the same on every system.
std::string dropfiles_block(const std::vector<std::string>& utf8_paths);

// Sets the C runtime locale of the process. Windows: every category "en", then the character types
// alone "chinese" (code page 936), so that multi-byte conversions read GBK while numbers keep the
// English form. Linux: every category "C", then the character types UTF-8 ("C.UTF-8", else the
// environment's). A locale the system lacks is left out without notice.
void set_c_locale();

// Opens `path` (a file or a folder) with its associated application, as a double-click in the file
// manager would; the file is not selected anywhere. Windows: `path` is UTF-8, ShellExecuteW with the
// default verb, shown normally. Linux: `path` is the file system's bytes, taken as they are; the
// desktop's default application for the content type (GIO), never one of this program's own entries
// (a folder then goes to the next application for folders, such as the file manager). Failure: what
// could not be opened and why, then the path on a line of its own: "无法打开文件（没有那个文件或目录）
// \n/a/b.txt", "没有可以打开此类文件的程序：PowerPoint 演示文稿\n/a/b.ppt" (the type in words where the
// desktop has them, else the content type), "无法打开文件夹（没有可以打开文件夹的应用程序）\n/a"; on
// Windows the report of the shell call, e.g. "无法打开（ShellExecuteW 返回 31：没有与该文件关联的应用程序）：
// C:\a.xyz".
ShellResult shell_open(const std::string& path);

#ifndef _WIN32
// The desktop's name of a content type in Chinese ("PowerPoint 演示文稿" for application/vnd.ms-powerpoint):
// the shared MIME database's Chinese comment, else GIO's description; empty when there is none.
std::string content_type_words(const std::string& content_type);
#endif

#ifndef _WIN32
// Replaces the step of shell_open that picks and starts the application, for the whole process (tests
// and headless runs, which must never start a real application): `launcher` gets the absolute path
// of an existing file or folder and answers whether something was started for it. An empty function
// restores the desktop's.
void set_open_launcher(std::function<bool(const std::string& path)> launcher);
#endif

#ifdef _WIN32

// Replaces the clipboard contents with `utf8_paths` as one CF_HDROP object (dropfiles_block) and no
// other format. The clipboard is opened without an owner window and closed again in every case once
// it was opened. Failure: "无法打开剪贴板（<system text> (<code>)）" and the like.
ShellResult set_clipboard_files(const std::vector<std::string>& utf8_paths);

enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// A system message box without owner window, captioned `caption`: an information box with an OK
// button, or a question with Yes and No. Blocks the calling thread (any thread) until answered.
// A box that cannot be shown answers OK, or No to a question.
BoxAnswer message_box(const std::string& caption, const std::string& text,
                      BoxButtons buttons = BoxButtons::Ok);

#endif

}  // namespace platform
