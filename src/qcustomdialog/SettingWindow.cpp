#include "qcustomdialog/SettingWindow.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

#include "platform/shell.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"
#include "qutils/uiqueue.h"
#include "ui_setting.h"

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

void logMessage(const platform::ShellResult& r) {
    if (!r.message.empty()) {
        qutils::console_log(r.message);
    }
}

const QString kShortcutDescription = QStringLiteral("一个开源的、本地的、安全的、支持全文检索的搜索器。");

}  // namespace

SettingWindow::SettingWindow(const Inputs& inputs, QWidget* parent)
    : QMainWindow(parent), child(std::make_unique<Ui_SettingWindow>()), in_(inputs) {
    setAttribute(Qt::WA_DeleteOnClose);
    child->setupUi(this);
    setWindowTitle(QStringLiteral("设置"));
    Init();
}

SettingWindow::~SettingWindow() = default;

void SettingWindow::Init() {
    // Load first, connect afterwards: loading the controls must not write anything back.
    const qutils::SettingStore& s = *in_.mysetting_dict;
    child->spinBox_limit_file_size->setValue(s.getInt(QStringLiteral("_limit_file_size")));
    child->spinBox_limit_office_time->setValue(s.getInt(QStringLiteral("_limit_office_time")));
    child->checkBox_show_all->setChecked(s.getBool(QStringLiteral("_show_all")));
    child->checkBox_desktop->setChecked(s.getBool(QStringLiteral("_desktop")));
    child->checkBox_remind->setChecked(s.getBool(QStringLiteral("_remind")));
    child->checkBox_last_dir->setChecked(s.getBool(QStringLiteral("_last_dir_flag")));
    child->checkBox_ocr->setChecked(s.getBool(QStringLiteral("_ocr")));
    child->groupBox_auto_run->setChecked(s.getBool(QStringLiteral("_auto_run")));
    const QVector<QPair<QCheckBox*, QString>> modes = searchModeBoxes();
    for (const auto& mode : modes) {
        mode.first->setChecked(s.getBool(mode.second));
    }
    child->groupBox_right_menu->setChecked(s.getBool(QStringLiteral("_right_menu")));

    connect(child->checkBox_desktop, &QCheckBox::stateChanged, this, &SettingWindow::checkBox_desktop);
    connect(child->checkBox_show_all, &QCheckBox::stateChanged, this, &SettingWindow::checkBox_show_all);
    connect(child->checkBox_remind, &QCheckBox::stateChanged, this, &SettingWindow::checkBox_remind);
    connect(child->checkBox_last_dir, &QCheckBox::stateChanged, this, &SettingWindow::checkBox_last_dir);
    connect(child->checkBox_ocr, &QCheckBox::stateChanged, this, &SettingWindow::checkBox_ocr);
    // Each search mode takes effect from the next search and the next keyword in the preview.
    for (const auto& mode : modes) {
        QCheckBox* box = mode.first;
        const QString key = mode.second;
        connect(box, &QCheckBox::stateChanged, this, [this, box, key] { store(key, box->isChecked()); });
    }
    connect(child->spinBox_limit_file_size, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &SettingWindow::spinBox_limit_file_size);
    connect(child->spinBox_limit_office_time, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &SettingWindow::spinBox_limit_office_time);
    // `clicked` comes only from the user, so putting a group back after a failure does not loop.
    connect(child->groupBox_auto_run, &QGroupBox::clicked, this, &SettingWindow::groupBox_auto_run);
    connect(child->groupBox_right_menu, &QGroupBox::clicked, this, &SettingWindow::groupBox_right_menu);
    // The repair buttons write the entry again and leave the group and its setting as they are.
    connect(child->button_fix_auto, &QPushButton::clicked, this, [this] { fix_auto(); });
    connect(child->button_fix_right, &QPushButton::clicked, this, [this] { fix_right(); });
}

QVector<QPair<QCheckBox*, QString>> SettingWindow::searchModeBoxes() const {
    return {{child->checkBox_multi_keyword, QStringLiteral("_multi_keyword")},
            {child->checkBox_ignore_case, QStringLiteral("_ignore_case")},
            {child->checkBox_fold_width, QStringLiteral("_fold_width")},
            {child->checkBox_fold_chinese, QStringLiteral("_fold_chinese")}};
}

void SettingWindow::store(const QString& key, const QVariant& value) {
    try {
        in_.mysetting_dict->setValue(key, value);
    } catch (const qutils::SettingError& e) {
        qutils::MessageBoxes::information(
            this, QStringLiteral("提示"),
            QStringLiteral("无法保存设置（%1）：%2").arg(QString::fromStdString(e.what()), key));
    }
}

void SettingWindow::checkBox_desktop() {
    const bool checked = child->checkBox_desktop->isChecked();
    if (checked && !QFileInfo::exists(in_.LnkPath) && !QFileInfo::exists(in_.LnkPath2)) {
        qutils::console_log("桌面没有创建快捷方式");
        const platform::ShellResult r = platform::create_shortcut(
            utf8(in_.ExePath), utf8(in_.Name_), utf8(kShortcutDescription), utf8(in_.LogoPath));
        if (!r) {
            // The wish stays stored: the main window tries again at its next start.
            qutils::MessageBoxes::system(fromUtf8(r.message));
        }
    }
    store(QStringLiteral("_desktop"), checked);
}

void SettingWindow::checkBox_show_all() {
    const bool checked = child->checkBox_show_all->isChecked();
    if (in_.queue != nullptr) {
        in_.queue->post(QStringLiteral("_show_all"), {checked});
    }
    store(QStringLiteral("_show_all"), checked);
}

void SettingWindow::checkBox_remind() {
    store(QStringLiteral("_remind"), child->checkBox_remind->isChecked());
}

void SettingWindow::checkBox_last_dir() {
    store(QStringLiteral("_last_dir_flag"), child->checkBox_last_dir->isChecked());
}

// Takes effect from the next search: a running search keeps the choice it started with.
void SettingWindow::checkBox_ocr() {
    store(QStringLiteral("_ocr"), child->checkBox_ocr->isChecked());
}

void SettingWindow::spinBox_limit_file_size() {
    store(QStringLiteral("_limit_file_size"), qlonglong(child->spinBox_limit_file_size->value()));
}

void SettingWindow::spinBox_limit_office_time() {
    store(QStringLiteral("_limit_office_time"), qlonglong(child->spinBox_limit_office_time->value()));
}

void SettingWindow::groupBox_auto_run(bool checked) {
    if (checked ? fix_auto() : del_auto()) {
        store(QStringLiteral("_auto_run"), checked);
    } else {
        child->groupBox_auto_run->setChecked(!checked);
    }
}

void SettingWindow::groupBox_right_menu(bool checked) {
    if (checked ? fix_right() : del_right()) {
        store(QStringLiteral("_right_menu"), checked);
    } else {
        child->groupBox_right_menu->setChecked(!checked);
    }
}

bool SettingWindow::fix_auto() {
    const platform::ShellResult r = platform::set_auto(utf8(in_.Name), utf8(in_.ExePath));
    if (!r) {
        qutils::MessageBoxes::system(fromUtf8(r.message));
        return false;
    }
    logMessage(r);
    return true;
}

bool SettingWindow::del_auto() {
    // Switching off an entry that is not there is a failure: the user is told, and the group stays
    // checked so that the repair button can write the entry again.
    if (!platform::has_auto(utf8(in_.Name))) {
        qutils::MessageBoxes::system(QStringLiteral("无法关闭开机自启（自启动项不存在）：%1").arg(in_.Name));
        return false;
    }
    const platform::ShellResult r = platform::del_auto(utf8(in_.Name));
    if (!r) {
        qutils::MessageBoxes::system(fromUtf8(r.message));
        return false;
    }
    logMessage(r);
    return true;
}

bool SettingWindow::fix_right() {
    const bool elevated = platform::right_menu_needs_admin();
    const platform::ShellResult r = platform::set_right_menu(
        utf8(in_.Name), utf8(in_.Name_ + QStringLiteral(" 搜索")), utf8(in_.LogoPath), utf8(in_.ExePath));
    logMessage(r);
    if (!r && !elevated) {
        // A refused elevation shows nothing here; only a failed write is reported.
        qutils::MessageBoxes::system(fromUtf8(r.message));
    }
    return r.ok;
}

bool SettingWindow::del_right() {
    const bool elevated = platform::right_menu_needs_admin();
    const platform::ShellResult r = platform::del_right_menu(utf8(in_.Name), utf8(in_.ExePath));
    logMessage(r);
    if (!r && !elevated) {
        qutils::MessageBoxes::system(fromUtf8(r.message));
    }
    return r.ok;
}
