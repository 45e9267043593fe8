// The file type catalogue: which kinds of document the user can choose, their labels, pictures and
// suffixes. A catalogue is an ordered map whose first entry is always "all".
#pragma once

#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace qutils {

struct TypeEntry {
    QString name;        // label shown in the selector
    QString icon;        // absolute path of the entry's picture in the icon folder
    QStringList types;   // suffixes with their leading dot; empty for "all"
    bool state = false;  // ticked
    bool operator==(const TypeEntry& o) const {
        return name == o.name && icon == o.icon && types == o.types && state == o.state;
    }
    bool operator!=(const TypeEntry& o) const { return !(*this == o); }
};

// An ordered map from a short key to its entry; the order is that of the selector's check boxes.
class TypeCatalogue {
  public:
    using Item = QPair<QString, TypeEntry>;

    int size() const { return items_.size(); }
    bool isEmpty() const { return items_.isEmpty(); }
    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    int indexOf(const QString& key) const;
    QStringList keys() const;
    // The entry under `key`; a default entry when there is none.
    TypeEntry value(const QString& key) const;
    // Replaces the entry in its place, or appends it when the key is new.
    void insert(const QString& key, const TypeEntry& entry);
    TypeEntry& operator[](const QString& key);  // appends a default entry for a new key
    const QVector<Item>& items() const { return items_; }
    QVector<Item>::const_iterator begin() const { return items_.begin(); }
    QVector<Item>::const_iterator end() const { return items_.end(); }
    bool operator==(const TypeCatalogue& o) const { return items_ == o.items_; }
    bool operator!=(const TypeCatalogue& o) const { return !(*this == o); }

  private:
    QVector<Item> items_;
};

// Each call returns a new catalogue whose pictures are `iconDir` joined with the picture's file name.
TypeCatalogue GetTypesDict(const QString& iconDir);
TypeCatalogue GetTextTypesDict(const QString& iconDir);
TypeCatalogue GetImageTypesDict(const QString& iconDir);
TypeCatalogue GetIndexTypesDict(const QString& iconDir);

// The keys of the main catalogue's entries added after the first version, in their order. The index
// catalogue offers them after the first version's entries.
QStringList addedTypeKeys();

// Appends to a stored main catalogue each entry of addedTypeKeys() that it lacks, as GetTypesDict
// builds it, after the entries it has, whose order and fields stay as they are. True when it added one.
// A catalogue without every entry of the first version is no main catalogue of ours and is left alone.
bool addMissingTypes(TypeCatalogue& stored, const QString& iconDir);

// The type text of a catalogue: every suffix of every ticked entry but "all", each followed by ";".
QString typeText(const TypeCatalogue& catalogue);

}  // namespace qutils

Q_DECLARE_METATYPE(qutils::TypeCatalogue)
