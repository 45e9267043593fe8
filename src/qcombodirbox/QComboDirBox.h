// The folder chooser: "全部目录" (every local partition), one item per partition, and "自定义目录",
// which opens the folder dialog. Its field holds the folder text that a search reads: one folder,
// several folders joined with "|", or "全部目录".
//
// The picture beside the field follows the field's text, not the combo's current item: owners set
// texts that are no item (the remembered folder, a relayed one, a "|" list), and those are folders.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QStringList>
#include <functional>

class ClickableLineEdit;

class QComboDirBox : public QComboBox {
    Q_OBJECT
  public:
    // Returns the partitions to offer, in order; raises std::exception with a readable description
    // when they cannot be read.
    using PartitionSource = std::function<QStringList()>;
    // Shows a folder dialog (parent, caption, start folder) and returns the chosen folder, or an empty
    // text when the dialog was cancelled.
    using FolderPicker = std::function<QString(QWidget*, const QString&, const QString&)>;

    static const QString kAllDirs;    // "全部目录"
    static const QString kCustomDir;  // "自定义目录"
    static const QString kChooseDir;  // "请选择目录", the only item when no partition could be read

    // Reads the partitions of the local disks from the platform.
    explicit QComboDirBox(QWidget* parent = nullptr);
    // Reads the partitions from `source` instead (tests, other front ends); `iconDir` holds the
    // pictures computer.png, disk.png and folder.png (empty: the icon folder beside the program).
    explicit QComboDirBox(PartitionSource source, QWidget* parent = nullptr,
                          const QString& iconDir = QString());

    // (Re)builds the items from the partition source; on failure shows "提示" and offers only
    // "请选择目录", after which a click on the field opens the folder dialog.
    void Init();

    // The folder text in the field.
    QString text() const;
    // The picture shown beside the field for `folderText`: computer.png for "全部目录", disk.png for a
    // partition, folder.png for anything else.
    QIcon pictureFor(const QString& folderText) const;
    // The partitions read by Init, in the platform's order (empty after a failure).
    QStringList get_devices() const;
    // True when Init read a non-empty partition list.
    bool devicesRead() const { return devicesRead_; }
    ClickableLineEdit* field() const { return field_; }

    // The partitions of the local disks, from the platform (the default source).
    static QStringList platformPartitions();

    // Replaces the folder dialog for the whole process (tests); an empty function restores the real one.
    static void setFolderPicker(FolderPicker picker);

  public slots:
    // The folder dialog "选择文件夹", starting in the program folder; a chosen folder goes into the
    // field with native separators, a cancelled dialog leaves the field as it was.
    void onClickedOpenFileDialog();
    // On textActivated: "自定义目录" empties the field and opens the folder dialog.
    void change(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private slots:
    void onFieldClicked();

  private:
    PartitionSource source_;
    QStringList devices_;
    QString iconDir_;
    QIcon computerPicture_;
    QIcon diskPicture_;
    QIcon folderPicture_;
    ClickableLineEdit* field_ = nullptr;
    bool devicesRead_ = false;
};
