// The three actions of the result views on the path of their current row: open it, copy it to the
// clipboard as a file, open its folder. The path is the file system's bytes as the row carries them, so
// that a name that is not UTF-8 reaches the file itself. Problems are reported in the views' message
// boxes.
#pragma once

#include <string>

class QWidget;

class FileActions {
  public:
    // Shows "注意" / "请先选中一项！" (Yes) and returns false when `path` is empty (no current row).
    static bool requireSelection(QWidget* parent, const std::string& path);
    // Opens the file with its default application; a failure shows "打开失败" with the report (OK).
    static void open(QWidget* parent, const std::string& path);
    // Puts the file on the clipboard.
    static void copy(QWidget* parent, const std::string& path);
    // Opens the folder holding the file; a failure shows "打开失败" with the report (OK).
    static void openDir(QWidget* parent, const std::string& path);
};
