#include "qcustomdialog/SettingWindow.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/shell.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"
#include "qutils/types.h"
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
    // One line under the recognition box says what turning it on does to the picture types.
    auto* ocrNote = new QLabel(QStringLiteral("（开启时将同时在图像类型中勾选 PNG、JPEG、TIFF、BMP）"),
                               child->centralwidget);
    ocrNote->setObjectName(QStringLiteral("label_ocr"));
    QFont small = ocrNote->font();
    small.setPointSize(9);
    ocrNote->setFont(small);
    if (auto* group = qobject_cast<QVBoxLayout*>(child->groupBox_3->layout())) {
        const int row = group->indexOf(child->row_ocr);
        group->insertWidget(row + 1, ocrNote);
    }
    makeScrollable();
    Init();
}

void SettingWindow::makeScrollable() {
    // The groups scroll when the window is taller than the screen allows (a small screen, a large
    // scale factor); whatever groups the form holds, the window opens at their height if it fits.
    QWidget* content = takeCentralWidget();
    auto* area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("scrollArea"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    setCentralWidget(area);
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const int wanted = content->sizeHint().height() + 2;
    int height = std::max(this->height(), wanted);
    if (screen != nullptr) {
        // Room for the window's title bar and frame, which the window manager adds.
        const int available = screen->availableGeometry().height() - 40;
        height = std::min(height, std::max(200, available));
    }
    resize(width(), height);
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
            QStringLiteral("无法保存设置（%1）：%2").arg(QString::fromStdString(e.reasonText()), key));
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
    const bool checked = child->checkBox_ocr->isChecked();
    store(QStringLiteral("_ocr"), checked);
    if (!checked) {
        return;  // switching off unticks nothing: the pictures keep their metadata search
    }
    bool changed = false;
    try {
        changed = tickRecognisedImages(*in_.mysetting_dict);
    } catch (const qutils::SettingError& e) {
        qutils::MessageBoxes::information(this, QStringLiteral("提示"),
                                          QStringLiteral("无法保存设置（%1）：_image_types_dict")
                                              .arg(QString::fromStdString(e.reasonText())));
        return;
    }
    if (changed && in_.typesChanged) {
        in_.typesChanged();
    }
}

bool SettingWindow::tickRecognisedImages(qutils::SettingStore& s) {
    const QString kImageTypes = QStringLiteral("_image_types_dict");
    const QString kTypes = QStringLiteral("_types_dict");
    qutils::TypeCatalogue images = s.getCatalogue(kImageTypes);
    bool changed = false;
    for (const char* key : {"png", "jpg", "tiff", "bmp"}) {
        const QString k = QString::fromLatin1(key);
        if (images.contains(k) && !images.value(k).state) {
            images[k].state = true;
            changed = true;
        }
    }
    // The main catalogue's picture entry lists what the image catalogue ticks, then the typed suffixes,
    // as the custom types window writes it.
    qutils::TypeCatalogue types = s.getCatalogue(kTypes);
    QStringList suffixes = qutils::typeText(images).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    suffixes += s.getList(QStringLiteral("_image_types_list"));
    suffixes.removeDuplicates();
    if (types.contains(QStringLiteral("image"))) {
        qutils::TypeEntry image = types.value(QStringLiteral("image"));
        if (image.types != suffixes) {
            image.types = suffixes;
            types.insert(QStringLiteral("image"), image);
            changed = true;
        }
    }
    if (changed) {
        s.setValue(kImageTypes, QVariant::fromValue(images));
        s.setValue(kTypes, QVariant::fromValue(types));
    }
    return changed;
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
