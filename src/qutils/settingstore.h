// The settings store: a persistent key-value map over setting.db (SQLite, table "unnamed"). Every
// statement runs on one connection thread in the order callers issue them; a write is committed
// before it returns; a read returns an independent copy.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <stdexcept>

#include "qutils/types.h"

namespace qutils {

class SettingError : public std::runtime_error {
  public:
    // What kept the store from being used: the file is damaged (not a database, a damaged page, a
    // value that cannot be read back), another process held it locked for longer than the store waits
    // (kBusyWaitMs), or it cannot be opened or written at all (rights, a full disk, ...).
    enum class Kind { Unusable, Damaged, Locked };

    explicit SettingError(const std::string& what, Kind kind = Kind::Unusable)
        : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

class SettingStore {
  public:
    // How long a statement waits for a lock held by another process before it fails as Locked.
    static constexpr int kBusyWaitMs = 5000;

    // Opens (creating when missing) the database and its table, then reads the whole file once: an
    // integrity check of its pages and every stored value decoded, so that a damaged store is found
    // here rather than half-way through the start-up. Raises SettingError (with its Kind) when the
    // file cannot be opened, is locked past kBusyWaitMs, or is damaged.
    // A store that holds settings but lacks one of the keys added after the first twenty (`_ocr`),
    // written by an earlier version, gets it with its default, after the rows already there; its main
    // catalogue gains the document kinds added since (addMissingTypes), its own entries untouched; an empty
    // table is left empty for the first-run work. When that write fails the store still opens, and
    // reading the key gives its default.
    // `iconDir` is the program's icon folder, used for catalogue defaults.
    explicit SettingStore(const QString& path, const QString& iconDir = QString());
    ~SettingStore();
    SettingStore(const SettingStore&) = delete;
    SettingStore& operator=(const SettingStore&) = delete;

    const QString& path() const { return path_; }

    // The value under `key`: bool, qlonglong, QString, QStringList or TypeCatalogue. A key without a
    // row falls back to its first-run default when it is one of the keys of defaults() (a store written by
    // another version may lack one); any other missing key raises SettingError.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    bool getBool(const QString& key) const { return value(key).toBool(); }
    int getInt(const QString& key) const { return value(key).toInt(); }
    QString getString(const QString& key) const { return value(key).toString(); }
    QStringList getList(const QString& key) const { return value(key).toStringList(); }
    TypeCatalogue getCatalogue(const QString& key) const { return value(key).value<TypeCatalogue>(); }

    // Insert or replace; committed before returning. Raises SettingError when the write fails.
    void setValue(const QString& key, const QVariant& value);
    void clear();
    QStringList keys() const;  // in row order

    // The keys in their first-run order, with their defaults built from the icon folder: the twenty
    // keys of the first version, then the keys added later (`_ocr`), so that the old order stays.
    static QVector<QPair<QString, QVariant>> defaults(const QString& iconDir);
    // Writes the defaults in order after clearing every row (the first-run work on the store itself,
    // and any reset to defaults).
    void writeDefaults(const QString& iconDir);

    // The keys of defaults() that came after the first twenty, which an existing store gets when it
    // lacks them.
    static QStringList addedKeys();

    // Serialization of a value for the BLOB column, and back; exposed for tests.
    static QByteArray encode(const QVariant& value);
    static QVariant decode(const QByteArray& blob);

  private:
    // The first-run default of `key`; raises SettingError for a key that has none.
    QVariant defaultValue(const QString& key) const;
    // The icon folder the defaults' pictures are in.
    QString defaultIconDir() const;

    class Connection;
    QString path_;
    QString iconDir_;
    std::unique_ptr<Connection> connection_;
};

using SettingStorePtr = std::shared_ptr<SettingStore>;

}  // namespace qutils

Q_DECLARE_METATYPE(qutils::SettingStorePtr)
