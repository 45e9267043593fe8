// Layouts that fit: the preview's bar at window widths from 1000 to 1600 pixels, whole and without
// overlaps, its widgets staying in place as its labels change; the settings window within the screen;
// the help window's inline pictures at the height of their text. Run once at QT_SCALE_FACTOR 1 and
// once at 1.5 (CTest sets it); the widths are the screen's pixels.
#include <QCheckBox>
#include <QFontComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include "qcustomdialog/HelpWindow.h"
#include "qcustomdialog/SettingWindow.h"
#include "qtextframe/QTextFrame.h"
#include "support.h"
#include "ui_help.h"
#include "ui_setting.h"

using namespace testsupport;

namespace {

double scaleFactor() {
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

// What keeps a widget of the bar from showing whole: empty when nothing does.
QString clipped(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const int text = label->fontMetrics().horizontalAdvance(label->text());
        if (text > label->contentsRect().width()) {
            return QStringLiteral("%1: text %2 in %3").arg(label->objectName()).arg(text).arg(label->width());
        }
        return QString();
    }
    if (qobject_cast<QCheckBox*>(widget) != nullptr) {
        // The box, its gap and its whole text.
        const int need = widget->sizeHint().width();
        return widget->width() < need
                   ? QStringLiteral("%1: %2 of %3").arg(widget->objectName()).arg(widget->width()).arg(need)
                   : QString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // The text and a little room each side (a style's preferred button width is more than that).
        const int need = button->fontMetrics().horizontalAdvance(button->text()) + 8;
        return button->width() < need
                   ? QStringLiteral("%1: %2 of %3").arg(button->objectName()).arg(button->width()).arg(need)
                   : QString();
    }
    // A combo box elides its text; it must have at least the width it asks for.
    if (widget->width() < widget->minimumWidth()) {
        return QStringLiteral("%1: %2 below %3")
            .arg(widget->objectName())
            .arg(widget->width())
            .arg(widget->minimumWidth());
    }
    return QString();
}

// Every fault of the bar: a widget outside it, clipped, or over another.
QStringList barFaults(QWidget* bar) {
    QStringList faults;
    QList<QWidget*> shown;
    for (QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) {
            shown << child;
        }
    }
    for (int i = 0; i < shown.size(); ++i) {
        if (!bar->rect().contains(shown[i]->geometry())) {
            faults << QStringLiteral("%1 outside the bar").arg(shown[i]->objectName());
        }
        const QString fault = clipped(shown[i]);
        if (!fault.isEmpty()) {
            faults << fault;
        }
        for (int j = i + 1; j < shown.size(); ++j) {
            if (shown[i]->geometry().intersects(shown[j]->geometry())) {
                faults << QStringLiteral("%1 over %2").arg(shown[i]->objectName(), shown[j]->objectName());
            }
        }
    }
    return faults;
}

QMap<QString, QRect> geometries(QWidget* bar) {
    QMap<QString, QRect> out;
    for (QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        out.insert(child->objectName(), child->geometry());
    }
    return out;
}

}  // namespace

class FitTest : public QObject {
    Q_OBJECT

  private slots:
    void previewBarFits_data() {
        QTest::addColumn<int>("pixels");
        for (int pixels : {1000, 1100, 1280, 1440, 1600}) {
            QTest::newRow(qPrintable(QString::number(pixels))) << pixels;
        }
    }
    void previewBarFits() {
        QFETCH(int, pixels);
        const double scale = scaleFactor();
        if (scale > 1.0 && pixels < 1100) {
            // 667 logical pixels: narrower than the window's three panes and tool bar need.
            QSKIP("below the widths the window is laid out for at this scale");
        }
        Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        const int width = qRound(pixels / scale);
        w->resize(width, qRound(800 / scale));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QApplication::processEvents();
        // The window is not forced wider than asked: nothing asks for more room than there is.
        QVERIFY2(w->width() <= width, qPrintable(QStringLiteral("%1 > %2").arg(w->width()).arg(width)));

        qtextframe::QTextFrame* frame = w->ui.textframe;
        auto* bar = frame->findChild<QFrame*>(QStringLiteral("frame_14"));
        QVERIFY(bar != nullptr);
        QStringList faults = barFaults(bar);
        // The labels that change keep their places with long texts.
        const QMap<QString, QRect> before = geometries(bar);
        frame->findChild<QLabel*>(QStringLiteral("cursor"))->setText(QStringLiteral("第12345行,第678列"));
        frame->findChild<QLabel*>(QStringLiteral("result"))->setText(QStringLiteral("9999/12345"));
        frame->findChild<QLineEdit*>(QStringLiteral("keywords"))->setText(QString(80, QLatin1Char('W')));
        QApplication::processEvents();
        faults += barFaults(bar);
        if (geometries(bar) != before) {
            faults << QStringLiteral("widgets moved when the labels changed");
        }
        // The table of the report: scale, screen pixels, the window's and the preview's logical width,
        // the bar's rows.
        qInfo("| %.1fx | %4d px | window %4d | preview %4d | bar in %s | %s |", scale, pixels, w->width(),
              frame->width(), frame->barInOneRow() ? "one row " : "two rows",
              faults.isEmpty() ? "fits" : qPrintable(faults.join(QStringLiteral("; "))));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // Taller than the screen allows, the settings window scrolls, and its last group can be reached.
    void settingsWindowScrollsWithinTheScreen() {
        Sandbox box;
        auto w = box.window();
        w->InitSettingDateBase(box.store());
        w->show();
        w->onClickedShowSettingWindow();
        auto* settings = w->findChild<SettingWindow*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(settings != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        const QRect area = settings->screen()->availableGeometry();
        QVERIFY2(settings->height() <= area.height(),
                 qPrintable(QStringLiteral("%1 > %2").arg(settings->height()).arg(area.height())));
        auto* scroll = qobject_cast<QScrollArea*>(settings->centralWidget());
        QVERIFY(scroll != nullptr);
        QGroupBox* last = settings->child->groupBox_right_menu;
        const int contentHeight = scroll->widget()->sizeHint().height();
        qInfo("settings window %d high on a screen of %d; its groups need %d", settings->height(),
              area.height(), contentHeight);
        if (contentHeight > scroll->viewport()->height()) {
            QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        }
        scroll->ensureWidgetVisible(last);
        QApplication::processEvents();
        const QRect shown(last->mapTo(scroll->viewport(), QPoint()), last->size());
        QVERIFY2(scroll->viewport()->rect().intersects(shown), "the last group cannot be reached");
    }

    // The help window draws a picture inside a line at the height of that line's text.
    void helpPicturesAtTextHeight() {
        Sandbox box;
        const QString dir = box.root.filePath(QStringLiteral("help"));
        QImage big(200, 100, QImage::Format_ARGB32);
        big.fill(Qt::blue);
        QDir().mkpath(dir);
        QVERIFY(big.save(dir + QStringLiteral("/big.png")));
        writeFile(dir + "/HELP.md",
                  "选择 ![目录](./big.png) 中的位置\n\n| a | b |\n|---|---|\n| ![x](./big.png) 文字 | y |\n");
        HelpWindow help(dir + QStringLiteral("/HELP.md"), nullptr, dir);
        QTextDocument* doc = help.child->textBrowser->document();
        QTRY_VERIFY_WITH_TIMEOUT(doc->toPlainText().contains(QStringLiteral("选择")), 5000);
        int pictures = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat()) {
                    continue;
                }
                ++pictures;
                const QTextImageFormat image = format.toImageFormat();
                const int line = QFontMetrics(format.font()).height();
                QCOMPARE(qRound(image.height()), line);
                QCOMPARE(qRound(image.width()), 2 * line);  // its proportions kept
            }
        }
        QCOMPARE(pictures, 2);
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    FitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fit.moc"
