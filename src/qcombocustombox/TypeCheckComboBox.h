// What both type selectors share: one check-box row per catalogue entry ("all" first), the tick logic
// that keeps the "all" box and the field in step with the type boxes, and the type text in the field
// (the suffixes of every ticked entry, in entry order, each followed by ";").
#pragma once

#include <QComboBox>
#include <QList>
#include <QStringList>

#include "qutils/types.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QListWidget;

class TypeCheckComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit TypeCheckComboBox(QWidget* parent = nullptr);

    // The type text in the field.
    QString text() const;
    // Unticks every box, the "all" box included, and empties the field.
    void Clear();

    // The label of an entry's row: its name, then " （" + suffixes joined with ";" + "）" when it has
    // suffixes, then 214 tabs so that the box's clickable area reaches across the whole row.
    static QString rowLabel(const qutils::TypeEntry& entry);
    // The suffix part of a row label: the trimmed label after its last "（", without the last character.
    static QString suffixPart(const QString& label);

    // The "all" box (null before the first build) and the type boxes, in catalogue order.
    QCheckBox* allBox() const { return allBox_; }
    const QList<QCheckBox*>& typeBoxes() const { return typeBoxes_; }
    // The catalogue keys of the rows, "all" first.
    const QStringList& rowKeys() const { return keys_; }
    QListWidget* listWidget() const { return list_; }

    // The suffix groups of the ticked type boxes, in order; remembers how many boxes are ticked.
    QStringList getCheckItems();

  public slots:
    // The recount after a type box changed: the "all" box and the field follow the type boxes.
    void showTicks();
    // The "all" box changed to `state` (a Qt::CheckState).
    void All(int state);

  protected:
    // Rebuilds the rows from `catalogue`: boxes ticked as the entries' states say, the "all" box and
    // the field derived from them.
    void build(const qutils::TypeCatalogue& catalogue, int iconSize, int maxVisible);
    // Appends a plain row after the check-box rows.
    void addPlainRow(const QString& text);

  private:
    QListWidget* list_ = nullptr;
    QLineEdit* field_ = nullptr;
    QAction* fieldIcon_ = nullptr;
    QCheckBox* allBox_ = nullptr;
    QList<QCheckBox*> typeBoxes_;
    QList<QStringList> suffixes_;  // per type box
    QStringList keys_;
    int lastTicked_ = 0;
};
