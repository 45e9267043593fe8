/*
 * Checks that a label emits clicked as soon as the left button goes down, without waiting for the
 * release, while right and middle presses emit nothing and the text stays as it was.
 */
#include <QSignalSpy>
#include <QtTest>

#include "qclickablelabel/QClickableLabel.h"

class TestQClickableLabel : public QObject {
    Q_OBJECT
  private slots:
    void reportsLeftPressesOnly() {
        QClickableLabel label(QStringLiteral("搜索就绪"));
        QSignalSpy clicked(&label, &QClickableLabel::clicked);
        QTest::mousePress(&label, Qt::RightButton);
        QTest::mousePress(&label, Qt::MiddleButton);
        QCOMPARE(clicked.count(), 0);
        QTest::mousePress(&label, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(label.text(), QStringLiteral("搜索就绪"));
    }
};

QTEST_MAIN(TestQClickableLabel)
#include "test_qclickablelabel.moc"
