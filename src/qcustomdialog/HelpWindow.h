// The help window ("使用说明"): shows HELP.md from the program folder as Markdown, or any other text
// file the user picks. Reading happens on a loader thread; relative links and pictures ("(./…") are
// pointed at the program folder so that they resolve whatever the working folder is.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

class Ui_HelpWindow;

namespace qcustomdialog::help {

// The help loader: reads one file as UTF-8, rewrites its relative links and hands the text over with
// complete(). A file that cannot be read (or is larger than kMaxBytes) gives no complete().
class RelayUpdateThread : public QThread {
    Q_OBJECT
  public:
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    RelayUpdateThread(const QString& filepath, const QString& programDir, QObject* parent = nullptr);

    // Replaces the target after every "(./" and "(.\" with the file URL of that target under
    // `programDir`, percent-encoded so that blanks and other characters survive the Markdown reader.
    // The target ends at ")", a blank or the end of the line; what follows it stays as written.
    static QString rewriteLinks(const QString& text, const QString& programDir);

    const QString filepath;

  signals:
    void complete(const QString& text);

  protected:
    void run() override;

  private:
    QString programDir_;
};

}  // namespace qcustomdialog::help

class QTextBrowser;

class HelpWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Draws every inline picture of the shown text at the height of its line of text.
    static void fitInlineImages(QTextBrowser* browser);

    // `HelpPath`: the help file; `programDir`: the folder relative links resolve against (the
    // program folder when empty).
    explicit HelpWindow(const QString& HelpPath, QWidget* parent = nullptr,
                        const QString& programDir = QString());
    ~HelpWindow() override;

    std::unique_ptr<Ui_HelpWindow> child;
    QString file;

    // The open-file dialog (parent, caption, start folder, filter) -> chosen path or empty; tests replace it.
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> chooseFile;

  public slots:
    void RelayUpdate();
    void openfile();

  private:
    void load(const QString& path);

    QString programDir_;
};
