#include "qcombocheckbox/QComboCheckBox.h"

#include <QCheckBox>

#include "qutils/common.h"

const QString QComboCheckBox::kCustomTypes = QStringLiteral("自定义文件类型");

namespace {
const QString kTypesKey = QStringLiteral("_types_dict");
}  // namespace

QComboCheckBox::QComboCheckBox(QWidget* parent) : TypeCheckComboBox(parent) {
    // Connected once here, so that a choice calls change once however often the rows are rebuilt.
    connect(this, &QComboBox::textActivated, this, &QComboCheckBox::change);
}

bool QComboCheckBox::InitComboBox(const qutils::SettingStorePtr& store) {
    store_ = store;
    qutils::TypeCatalogue catalogue;
    bool ok = true;
    if (!store) {
        ok = false;
        qutils::console_log("类型选择框：没有设置数据库");
    } else {
        try {
            catalogue = store->getCatalogue(kTypesKey);
        } catch (const std::exception& e) {
            ok = false;
            qutils::console_log(std::string("类型选择框：读取文件类型失败：") + e.what());
        }
    }
    build(catalogue, 26, catalogue.size() + 1);
    if (ok) {
        addPlainRow(kCustomTypes);
    }
    return ok;
}

bool QComboCheckBox::saveState() {
    if (!store_ || rowKeys().isEmpty()) {
        return false;
    }
    try {
        qutils::TypeCatalogue catalogue = store_->getCatalogue(kTypesKey);
        const QStringList& keys = rowKeys();
        for (int i = 0; i < keys.size(); ++i) {
            if (!catalogue.contains(keys[i])) {
                continue;  // removed from the store since the rows were built
            }
            const QCheckBox* box = i == 0 ? allBox() : typeBoxes()[i - 1];
            catalogue[keys[i]].state = box->checkState() != Qt::Unchecked;
        }
        store_->setValue(kTypesKey, QVariant::fromValue(catalogue));
        return true;
    } catch (const std::exception& e) {
        qutils::console_log(std::string("类型选择框：保存文件类型失败：") + e.what());
        return false;
    }
}

void QComboCheckBox::change(const QString& text) {
    if (text != kCustomTypes) {
        // Activating a check-box row puts its empty item text into the field; the field always shows
        // the type text of the ticks.
        showTicks();
        return;
    }
    saveState();
    Clear();
    setCurrentIndex(-1);
    emit customTypesRequested();
}
