// The prompts port with real Qt boxes: whatever markup a text holds (a server's refusal quoted in
// a warning, say) is shown as the characters it is made of, never as rich text with links.
#include "app/qt_prompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Qt takes each of these for rich text when the format is left to it.
const QString Markup =
    QStringLiteral("Mailbox <b>closed</b>: <a href=\"http://evil.example/\">log in here</a>");

struct SeenBox {
    bool found = false;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
};

// Waits (bounded) for the modal box that the call opens, notes how it shows its text, and answers
// it with `answer`; the call returns what the box gave back.
template <typename Call>
auto whileBoxOpen(Call call, const std::function<void(QWidget*)>& answer, SeenBox* seen) {
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (++tries > 500) { // 5 s: the box never came; close whatever is left
                poll.stop();
                QApplication::closeAllWindows();
            }
            return;
        }
        poll.stop();
        seen->found = true;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            seen->format = label ? label->textFormat() : box->textFormat();
            seen->text = label ? label->text() : box->text();
        } else if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                seen->format = label->textFormat();
                seen->text = label->text();
            }
        }
        answer(modal);
    });
    poll.start(10);
    return call();
}

void click(QWidget* modal, QMessageBox::StandardButton which) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    QVERIFY(box->button(which));
    box->button(which)->click();
}

} // namespace

class TestQtPrompts : public QObject {
    Q_OBJECT
private slots:
    void boxesShowPlainText_data();
    void boxesShowPlainText();
    void questionsStillAnswer_data();
    void questionsStillAnswer();
    void inputBoxShowsPlainText();
    void trustingQuestionDefaultsToNo();
};

void TestQtPrompts::boxesShowPlainText_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"warning", "information", "plain", "error"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestQtPrompts::boxesShowPlainText() {
    QFETCH(QString, kind);
    QWidget window;
    window.show();
    QtPrompts prompts(&window);
    SeenBox seen;
    whileBoxOpen(
        [&] {
            const QString text = Markup + QStringLiteral("\rsecond line");
            if (kind == "warning")
                prompts.warning(text);
            else if (kind == "information")
                prompts.information(text);
            else if (kind == "plain")
                prompts.plain(QStringLiteral("About"), text);
            else
                prompts.errorBox(text);
            return 0;
        },
        [](QWidget* modal) { click(modal, QMessageBox::Ok); }, &seen);
    QVERIFY(seen.found);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.text, Markup + QStringLiteral("\nsecond line"));
}

void TestQtPrompts::questionsStillAnswer_data() {
    QTest::addColumn<bool>("cancelForm");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes/no, yes") << false << int(QMessageBox::Yes) << true;
    QTest::newRow("yes/no, no") << false << int(QMessageBox::No) << false;
    QTest::newRow("yes/cancel, yes") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("yes/cancel, cancel") << true << int(QMessageBox::Cancel) << false;
}

void TestQtPrompts::questionsStillAnswer() {
    QFETCH(bool, cancelForm);
    QFETCH(int, button);
    QFETCH(bool, answer);
    QWidget window;
    window.show();
    QtPrompts prompts(&window);
    SeenBox seen;
    const bool result = whileBoxOpen(
        [&] { return cancelForm ? prompts.yesCancel(Markup) : prompts.yesNo(Markup); },
        [button](QWidget* modal) { click(modal, QMessageBox::StandardButton(button)); }, &seen);
    QVERIFY(seen.found);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.text, Markup);
    QCOMPARE(result, answer);
}

// Enter on a question whose Yes trusts something answers No; Yes is still a click away.
void TestQtPrompts::trustingQuestionDefaultsToNo() {
    QWidget window;
    window.show();
    QtPrompts prompts(&window);
    SeenBox seen;
    QMessageBox::StandardButton byDefault = QMessageBox::NoButton;
    const bool entered = whileBoxOpen([&] { return prompts.yesNoDefaultNo(Markup); },
                                      [&](QWidget* modal) {
                                          auto* box = qobject_cast<QMessageBox*>(modal);
                                          QVERIFY(box);
                                          byDefault = box->standardButton(box->defaultButton());
                                          QTest::keyClick(box, Qt::Key_Return);
                                      },
                                      &seen);
    QVERIFY(seen.found);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(byDefault, QMessageBox::No);
    QVERIFY(!entered);
    const bool clicked =
        whileBoxOpen([&] { return prompts.yesNoDefaultNo(Markup); },
                     [](QWidget* modal) { click(modal, QMessageBox::Yes); }, &seen);
    QVERIFY(clicked);
}

void TestQtPrompts::inputBoxShowsPlainText() {
    QWidget window;
    window.show();
    QtPrompts prompts(&window);
    SeenBox seen;
    const std::optional<QString> typed = whileBoxOpen(
        [&] { return prompts.inputBox(QStringLiteral("No such Mailbox"), Markup, "INBOX"); },
        [](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->textValue(), QStringLiteral("INBOX"));
            dialog->setTextValue(QStringLiteral("Archive"));
            dialog->accept();
        },
        &seen);
    QVERIFY(seen.found);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.text, Markup);
    QCOMPARE(typed, std::optional<QString>(QStringLiteral("Archive")));
}

QTEST_MAIN(TestQtPrompts)
#include "tst_qt_prompts.moc"
