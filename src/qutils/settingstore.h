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
#include <string>
#include <utility>

#include "qutils/keyword/keyword.h"
#include "qutils/types.h"

namespace qutils {

class SettingError : public std::runtime_error {
  public:
    // What kept the store from being used: the file is damaged (not a database, a damaged page, a
    // value that cannot be read back), another process held it locked for longer than the store waits
    // (kBusyWaitMs), or it cannot be opened or written at all (rights, a full disk, ...).
    enum class Kind { Unusable, Damaged, Locked };

    explicit SettingError(const std::string& what, Kind kind = Kind::Unusable, std::string systemReason = {})
        : std::runtime_error(what), kind_(kind), systemReason_(std::move(systemReason)) {}
    Kind kind() const { return kind_; }
    // The reason in the user's words, for a message box: "文件已损坏", "文件被其他程序锁定", or the
    // system's reason (in Chinese) when a system call failed. what() keeps the technical detail
    // (SQLite's text) for the log.
    std::string reasonText() const {
        switch (kind_) {
            case Kind::Damaged:
                return "文件已损坏";
            case Kind::Locked:
                return "文件被其他程序锁定";
            case Kind::Unusable:
                break;
        }
        return systemReason_.empty() ? "文件无法打开或写入" : systemReason_;
    }

  private:
    Kind kind_;
    std::string systemReason_;
};

class SettingStore {
  public:
    // How long a statement waits for a lock held by another process before it fails as Locked.
    static constexpr int kBusyWaitMs = 5000;

    // Opens (creating when missing) the database and its table, then reads the whole file once: an
    // integrity check of its pages and every stored value decoded, so that a damaged store is found
    // here rather than half-way through the start-up. Raises SettingError (with its Kind) when the
    // file cannot be opened, is locked past kBusyWaitMs, or is damaged.
    // A file that existed and lacks keys of defaults() (written by an earlier version, or left empty or
    // half-written by a first run that met a full disk) gets the missing ones with their defaults, in
    // one transaction after the rows already there, which are never touched (repairedKeys() names
    // them, for the caller's log). A file that did not exist is left with an empty table for the
    // caller's first-run work. When the repair fails the store still opens, reading a missing key gives
    // its default, and the next start tries again. The main catalogue of such a file gains the document
    // kinds added since it was written (addMissingTypes), after its own entries, which stay as they are.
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
    // The search modes of the settings (_multi_keyword, _ignore_case, _fold_width, _fold_chinese).
    keyword::Modes searchModes() const;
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
    // and any reset to defaults), all in one transaction: when it fails, the rows there before stay.
    void writeDefaults(const QString& iconDir);

    // The keys the constructor found missing and wrote with their defaults, in the order of defaults().
    const QStringList& repairedKeys() const { return repaired_; }

    // Serialization of a value for the BLOB column, and back; exposed for tests.
    static QByteArray encode(const QVariant& value);
    static QVariant decode(const QByteArray& blob);

  private:
    // The first-run default of `key`; raises SettingError for a key that has none.
    QVariant defaultValue(const QString& key) const;
    QString defaultIconDir() const;
    void writeMissingDefaults();
    // Runs `insert` (two parameters: key and encoded value) for every row inside one transaction that
    // first creates the table when missing and, with `clearFirst`, deletes every row; rolled back whole
    // when any statement fails. Raises SettingError.
    void inTransaction(const QVector<QPair<QByteArray, QByteArray>>& rows, const char* insert,
                       bool clearFirst);

    class Connection;
    QString path_;
    QString iconDir_;
    QStringList repaired_;
    std::unique_ptr<Connection> connection_;
};

using SettingStorePtr = std::shared_ptr<SettingStore>;

}  // namespace qutils

Q_DECLARE_METATYPE(qutils::SettingStorePtr)
