/*
 * Lets the user choose the suffixes of two type groups and stores the result. The constructor
 * loads three catalogues and two typed lists; save joins the ticked and typed suffixes of each
 * group, checks them and writes five values back. The loaded catalogues stay unchanged in the
 * members and save edits local copies, so a refused save leaves nothing to undo. A successful save
 * ends in close, whose event runs the rebuild callback after the store has been written.
 */
#include "qcustomdialog/CustomTypeWindow.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "qcombocustombox/QComboCustomBox.h"
#include "qutils/messagebox.h"
#include "ui_customtype.h"

namespace {

const QString kTypes = QStringLiteral("_types_dict");
const QString kTextTypes = QStringLiteral("_text_types_dict");
const QString kImageTypes = QStringLiteral("_image_types_dict");
const QString kTextList = QStringLiteral("_text_types_list");
const QString kImageList = QStringLiteral("_image_types_list");

// ".a;;.b;.a" gives .a and .b: empty pieces go and the first of two equal ones stays. The
// comparison is case-sensitive, so ".TXT" and ".txt" both remain. An empty text gives an empty
// list.
QStringList pieces(const QString& text) {
    QStringList list = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    list.removeDuplicates();
    return list;
}

// An empty list passes, which is what allows a custom field to be left blank.
bool allDotted(const QStringList& suffixes) {
    for (const QString& suffix : suffixes) {
        if (!suffix.startsWith(QLatin1Char('.'))) {
            return false;
        }
    }
    return true;
}

// Ticks exactly the entries named by `suffixes` (the suffix without its dot is the entry's key);
// `alias` maps a second spelling onto the suffix its entry is named after.
void tick(qutils::TypeCatalogue& catalogue, const QStringList& suffixes, const QString& alias,
          const QString& aliasOf) {
    // Starts with nothing ticked, so an entry whose suffix is no longer listed loses its earlier
    // tick.
    for (const QString& key : catalogue.keys()) {
        catalogue[key].state = false;
    }
    for (const QString& suffix : suffixes) {
        // With the alias ".jpeg" for ".jpg", both spellings give the key "jpg"; ".tar.gz" loses
        // just its first dot and gives "tar.gz".
        const QString key = (suffix == alias ? aliasOf : suffix).mid(1);
        // The "all" row is no type of its own, and a suffix without an entry is passed over.
        if (key != QLatin1String("all") && catalogue.contains(key)) {
            catalogue[key].state = true;
        }
    }
}

}  // namespace

// The rule asks for a dot only at the very start: ".log;txt" matches it, which is why save tests
// each piece again with allDotted.
const QString CustomTypeWindow::kInputRule = QStringLiteral("\\.[A-Za-z0-9.;]+");

CustomTypeWindow::CustomTypeWindow(const qutils::SettingStorePtr& mysetting_dict, Rebuild InitComboBox,
                                   QWidget* parent)
    : QMainWindow(parent),
      child(std::make_unique<Ui_CustomTypeWindow>()),
      store_(mysetting_dict),
      rebuild_(std::move(InitComboBox)) {
    // The window deletes itself once closed, so it must be created with new and not be used by its
    // owner afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    child->setupUi(this);
    setWindowTitle(QStringLiteral("自定义类型"));

    types_ = store_->getCatalogue(kTypes);
    textTypes_ = store_->getCatalogue(kTextTypes);
    imageTypes_ = store_->getCatalogue(kImageTypes);
    child->comboBox_text->InitComboBox(textTypes_);
    child->comboBox_image->InitComboBox(imageTypes_);
    // The stored lists are shown as they are; the rule below applies to typing only.
    child->lineEdit_text->setText(store_->getList(kTextList).join(QLatin1Char(';')));
    child->lineEdit_image->setText(store_->getList(kImageList).join(QLatin1Char(';')));
    const QRegularExpression rule(kInputRule);
    child->lineEdit_text->setValidator(new QRegularExpressionValidator(rule, child->lineEdit_text));
    child->lineEdit_image->setValidator(new QRegularExpressionValidator(rule, child->lineEdit_image));

    connect(child->cancel_button, &QPushButton::clicked, this, &QWidget::close);
    connect(child->save_button, &QPushButton::clicked, this, &CustomTypeWindow::save);
}

// Defined here, where ui_customtype.h makes Ui_CustomTypeWindow a complete type; the unique_ptr in
// the header could not delete a type that is only declared.
CustomTypeWindow::~CustomTypeWindow() = default;

// All checks come before the first write, and each refusal returns with the window still open, so
// the user can correct the input.
void CustomTypeWindow::save() {
    const auto refuse = [this](const QString& text) {
        qutils::MessageBoxes::information(this, QStringLiteral("提示"), text, QMessageBox::Ok);
    };

    const QStringList customText = pieces(child->lineEdit_text->text());
    if (!allDotted(customText)) {
        refuse(QStringLiteral("文本文档中的自定义数据类型需要英文小数点作为前缀"));
        return;
    }
    const QStringList customImage = pieces(child->lineEdit_image->text());
    if (!allDotted(customImage)) {
        refuse(QStringLiteral("图像元数据中的自定义数据类型需要英文小数点作为前缀"));
        return;
    }
    // Ticked suffixes come first: ".txt;.md;" with ".md;.log" typed becomes .txt, .md, .log, as
    // the splitting drops the empty end piece and removeDuplicates the second .md.
    QStringList text = pieces(child->comboBox_text->get_text()) + customText;
    QStringList image = pieces(child->comboBox_image->get_text()) + customImage;
    // A typed suffix that a ticked entry already brings is listed once.
    text.removeDuplicates();
    image.removeDuplicates();
    if (text.isEmpty()) {
        refuse(QStringLiteral("请至少选择一项 文本文档 的文件类型！"));
        return;
    }
    if (image.isEmpty()) {
        refuse(QStringLiteral("请至少选择一项 图像元数据 的文件类型！"));
        return;
    }

    qutils::TypeCatalogue types = types_;
    // Works on a copy of the entry and replaces only its suffixes, so its other fields are carried
    // over.
    qutils::TypeEntry txt = types.value(QStringLiteral("txt"));
    txt.types = text;
    types.insert(QStringLiteral("txt"), txt);
    qutils::TypeEntry img = types.value(QStringLiteral("image"));
    img.types = image;
    types.insert(QStringLiteral("image"), img);

    qutils::TypeCatalogue textTypes = textTypes_;
    // Gets the joined list, not just the ticked part, so a typed suffix that names a catalogue
    // entry ticks that entry's box the next time the window opens.
    tick(textTypes, text, QStringLiteral(".markdown"), QStringLiteral(".md"));
    qutils::TypeCatalogue imageTypes = imageTypes_;
    tick(imageTypes, image, QStringLiteral(".jpeg"), QStringLiteral(".jpg"));

    try {
        store_->setValue(kTypes, QVariant::fromValue(types));
        store_->setValue(kTextTypes, QVariant::fromValue(textTypes));
        store_->setValue(kImageTypes, QVariant::fromValue(imageTypes));
        // The typed suffixes are also kept apart from the joined lists, because the constructor
        // fills the two custom fields from them.
        store_->setValue(kTextList, customText);
        store_->setValue(kImageList, customImage);
    } catch (const qutils::SettingError& e) {
        // The window stays open after a failed write, with the user's input still in place.
        refuse(QStringLiteral("无法保存文件类型（%1）").arg(QString::fromStdString(e.reasonText())));
        return;
    }
    close();
}

void CustomTypeWindow::closeEvent(QCloseEvent* event) {
    // Runs on every accepted close, cancelling included. The callback may be unset, and calling an
    // empty std::function would throw.
    if (rebuild_) {
        rebuild_(store_);
    }
    QMainWindow::closeEvent(event);
}
