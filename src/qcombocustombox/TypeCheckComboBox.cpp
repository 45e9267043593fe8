#include "qcombocustombox/TypeCheckComboBox.h"

#include <QAction>
#include <QCheckBox>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>

namespace {
// Enough tabs to carry a label, and with it the box's clickable area, across the whole popup row.
constexpr int kRowTabs = 214;
}  // namespace

TypeCheckComboBox::TypeCheckComboBox(QWidget* parent) : QComboBox(parent) {
    list_ = new QListWidget(this);
    list_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    list_->setSpacing(0);
    list_->setStyleSheet(QStringLiteral("QListWidget::item {margin-left: 5px;height:26px;}"));
    setModel(list_->model());
    setView(list_);
    field_ = new QLineEdit(this);
    field_->setReadOnly(true);
    setLineEdit(field_);
    fieldIcon_ = field_->addAction(QIcon(), QLineEdit::LeadingPosition);
}

QString TypeCheckComboBox::rowLabel(const qutils::TypeEntry& entry) {
    QString label = entry.name;
    if (!entry.types.isEmpty()) {
        label += QStringLiteral(" （") + entry.types.join(QLatin1Char(';')) + QStringLiteral("）");
    }
    return label + QString(kRowTabs, QLatin1Char('\t'));
}

QString TypeCheckComboBox::suffixPart(const QString& label) {
    const QString trimmed = label.trimmed();
    const int open = trimmed.lastIndexOf(QStringLiteral("（"));
    if (open < 0) {
        return QString();
    }
    return trimmed.mid(open + 1).chopped(1);
}

QString TypeCheckComboBox::text() const {
    return field_->text();
}

void TypeCheckComboBox::build(const qutils::TypeCatalogue& catalogue, int iconSize, int maxVisible) {
    // Old boxes must not answer while the rows go away.
    for (QCheckBox* box : typeBoxes_) {
        box->disconnect(this);
    }
    if (allBox_) {
        allBox_->disconnect(this);
    }
    clear();
    list_->clear();
    allBox_ = nullptr;
    typeBoxes_.clear();
    suffixes_.clear();
    keys_.clear();
    lastTicked_ = 0;
    field_->clear();
    setMaxVisibleItems(maxVisible);

    const QSize size(iconSize, iconSize);
    bool first = true;
    for (const qutils::TypeCatalogue::Item& item : catalogue) {
        const qutils::TypeEntry& entry = item.second;
        auto* row = new QListWidgetItem(list_);
        auto* box = new QCheckBox(rowLabel(entry), list_);
        box->setIcon(QIcon(entry.icon));
        box->setIconSize(size);
        // The label's suffixes and padding tabs are not what a screen reader should say: the entry's name.
        box->setAccessibleName(entry.name);
        row->setData(Qt::AccessibleTextRole, entry.name);
        list_->setItemWidget(row, box);
        keys_ << item.first;
        if (first) {
            // The first entry is "all": it mirrors the type boxes and is never applied from the store.
            box->setTristate(true);
            allBox_ = box;
            fieldIcon_->setIcon(QIcon(entry.icon));
            first = false;
            continue;
        }
        box->setChecked(entry.state);
        typeBoxes_ << box;
        suffixes_ << entry.types;
    }

    for (QCheckBox* box : typeBoxes_) {
        connect(box, &QCheckBox::stateChanged, this, &TypeCheckComboBox::showTicks);
    }
    if (allBox_) {
        connect(allBox_, &QCheckBox::stateChanged, this, &TypeCheckComboBox::All);
    }
    setCurrentIndex(-1);
    showTicks();
}

void TypeCheckComboBox::addPlainRow(const QString& text) {
    list_->addItem(text);
    // Adding a row may make it current, which would put its text into the field.
    setCurrentIndex(-1);
    showTicks();
}

QStringList TypeCheckComboBox::getCheckItems() {
    QStringList ticked;
    for (int i = 0; i < typeBoxes_.size(); ++i) {
        if (typeBoxes_[i]->isChecked()) {
            ticked << suffixes_[i].join(QLatin1Char(';'));
        }
    }
    lastTicked_ = ticked.size();
    return ticked;
}

void TypeCheckComboBox::showTicks() {
    const QStringList groups = getCheckItems();
    QString text;
    for (const QString& group : groups) {
        if (!group.isEmpty()) {
            text += group + QLatin1Char(';');
        }
    }
    if (allBox_) {
        if (groups.isEmpty()) {
            allBox_->setCheckState(Qt::Unchecked);
        } else if (groups.size() == typeBoxes_.size()) {
            allBox_->setCheckState(Qt::Checked);
        } else {
            allBox_->setCheckState(Qt::PartiallyChecked);
        }
    }
    field_->setText(text);
    field_->setCursorPosition(0);
}

void TypeCheckComboBox::All(int state) {
    switch (state) {
        case Qt::Checked:
            for (QCheckBox* box : typeBoxes_) {
                box->setChecked(true);
            }
            break;
        case Qt::PartiallyChecked:
            // A click on an unticked box passes through this state: it means "tick everything".
            if (lastTicked_ == 0) {
                allBox_->setCheckState(Qt::Checked);
            }
            break;
        default:
            Clear();
            break;
    }
}

void TypeCheckComboBox::Clear() {
    for (QCheckBox* box : typeBoxes_) {
        box->setChecked(false);
    }
    if (allBox_) {
        allBox_->setCheckState(Qt::Unchecked);
    }
    field_->clear();
}
