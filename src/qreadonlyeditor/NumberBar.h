// The line-number gutter of QReadOnlyEditor: one number per text line (at its first block), the caret's in
// bold black, the others grey; five digits wide up to 99999 lines, wider beyond.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

class QReadOnlyEditor;

class NumberBar : public QWidget {
    Q_OBJECT

  public:
    explicit NumberBar(QReadOnlyEditor* editor, bool is_show = true);

    int getWidth() const;
    bool isShown() const { return is_show; }
    void setShown(bool flag) { is_show = flag; }

    // The font the numbers are drawn in: default family, the editor's current point size.
    QFont numberFont() const;

  public slots:
    void updateWidth();
    void updateContents(const QRect& rect, int dy);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QReadOnlyEditor* editor;
    QColor numberBarColor{0xF2, 0xF2, 0xF2};
    bool is_show;
};
