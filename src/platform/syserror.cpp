// Chinese texts for the common system errors of file access.
#include "platform/syserror.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string error_text(int errnum) {
    switch (errnum) {
        case ENOENT:
            return "没有那个文件或目录";
        case EACCES:
            return "权限不够";
        case EPERM:
            return "不允许的操作";
        case ENOSPC:
            return "磁盘空间不足";
        case EROFS:
            return "只读文件系统";
        case EISDIR:
            return "是一个目录";
        case ENOTDIR:
            return "不是目录";
        case ENAMETOOLONG:
            return "文件名过长";
#ifdef ELOOP
        case ELOOP:
            return "符号链接的层数过多";
#endif
        case EIO:
            return "输入/输出错误";
        default:
            break;
    }
    // strerror is not required to be thread-safe; the text is copied at once and only this call's
    // value matters.
    const char* text = std::strerror(errnum);
    return text ? std::string(text) : "错误 " + std::to_string(errnum);
}

}  // namespace platform
