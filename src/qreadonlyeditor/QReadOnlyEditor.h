// The plain-text editor of the preview pane, with a line-number gutter in its left viewport margin.
// It does not make itself read-only: the preview frame does that and gives it the selection colour.
#pragma once

#include <QFont>
#include <QPlainTextEdit>
#include <QTextBlock>

class NumberBar;

class QReadOnlyEditor : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit QReadOnlyEditor(QWidget* parent = nullptr);

    void Init(const QFont& font);
    void wrap();
    void nowrap();
    void number_bar_show();
    void number_bar_hide();

    NumberBar* numberBar() const { return number_bar; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The gutter reads the block geometry and sets the viewport margins, which QPlainTextEdit keeps
    // protected.
    friend class NumberBar;
    NumberBar* number_bar;
};
