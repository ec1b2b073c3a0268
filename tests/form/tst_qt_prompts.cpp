// The prompts port with real Qt boxes: whatever markup a text holds (a server's refusal quoted in
// a warning, say) is shown as the characters it is made of, never as rich text with links; and a
// question answered with Enter or Escape trusts nothing.
#include "app/qt_prompts.h"
#include "session/certificate_check.h"
#include "session/trust_store.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// Lets the enum travel through QVariant, which the test table needs: keysAnswerNo_data() declares
// a column of this type and keysAnswerNo() fetches it.
Q_DECLARE_METATYPE(Prompts::EnterGives)

namespace {

// Qt takes each of these for rich text when the format is left to it.
const QString Markup =
    QStringLiteral("Mailbox <b>closed</b>: <a href=\"http://evil.example/\">log in here</a>");

// What whileBoxOpen() noted about the box. The defaults are chosen to fail: if no box came,
// `found` stays false, and if no label was read, `format` stays AutoText, which never equals the
// expected PlainText.
struct SeenBox {
    bool found = false;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
};

// Waits (bounded) for the modal box that the call opens, notes how it shows its text, and answers
// it with `answer`; the call returns what the box gave back.
template <typename Call>
auto whileBoxOpen(Call call, const std::function<void(QWidget*)>& answer, SeenBox* seen) {
    // The call blocks inside the box's own event loop, so the box has to be answered from a timer
    // that this nested loop serves. The timer must be running before the call starts. It lives on
    // this stack frame, so the lambda's references stay valid for as long as it can fire.
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            // At 10 ms a tick, 500 empty ticks make the 5 s. Giving up leaves `seen->found` false,
            // so the tests check that field before they look at the rest.
            if (++tries > 500) { // 5 s: the box never came; close whatever is left
                poll.stop();
                QApplication::closeAllWindows();
            }
            return;
        }
        // Stopped before the answer is given, so `answer` runs once, for the first modal widget
        // seen. A further box opened by the same call would get no answer from here.
        poll.stop();
        seen->found = true;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Qt gives the message box's text label this object name. Reading the label shows the
            // format really used on screen; the box's own properties are the fallback when no such
            // label is found.
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            seen->format = label ? label->textFormat() : box->textFormat();
            seen->text = label ? label->text() : box->text();
        } else if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
            // With several labels the last one found would win; the prompt is expected to be the
            // dialog's label.
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                seen->format = label->textFormat();
                seen->text = label->text();
            }
        }
        // Runs inside the timer's slot while the call is still blocked. Closing the box here ends
        // its event loop and lets `call()` return with the result.
        answer(modal);
    });
    poll.start(10);
    return call();
}

// Presses a button as a user would. `button()` gives null for a button the box doesn't have, so
// both pointers are checked before the click. QVERIFY leaves by a plain `return`, so this function
// must stay void.
void click(QWidget* modal, QMessageBox::StandardButton which) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    QVERIFY(box->button(which));
    box->button(which)->click();
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// `_data`, running it once per row. Renaming one of a pair without the other breaks that link.
class TestQtPrompts : public QObject {
    Q_OBJECT
private slots:
    void boxesShowPlainText_data();
    void boxesShowPlainText();
    void questionsStillAnswer_data();
    void questionsStillAnswer();
    void inputBoxShowsPlainText();
    void inputChoiceOffersNamesAndTakesAnyText();
    void keysAnswerNo_data();
    void keysAnswerNo();
    void enterDoesNotTrustACertificate();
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
            // The carriage return checks line breaks along with the markup: it goes in as \r and
            // must reach the label as \n, with the tags left untouched.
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
    // The button is kept as an int, which Qt Test can store without registering a type, and is
    // cast back just before the click.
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
        [&] {
            // What Enter gives doesn't matter here, since the button is clicked directly;
            // keysAnswerNo() covers the keys.
            const auto no = Prompts::EnterGives::No;
            return cancelForm ? prompts.yesCancel(Markup, no) : prompts.yesNo(Markup, no);
        },
        [button](QWidget* modal) { click(modal, QMessageBox::StandardButton(button)); }, &seen);
    QVERIFY(seen.found);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.text, Markup);
    QCOMPARE(result, answer);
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
            // Checked before the text is replaced, to prove that the preset reached the field.
            QCOMPARE(dialog->textValue(), QStringLiteral("INBOX"));
            dialog->setTextValue(QStringLiteral("Archive"));
            dialog->accept();
        },
        &seen);
    QVERIFY(seen.found);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.text, Markup);
    // Comparing with a filled optional fails both for a wrong text and for an empty result.
    QCOMPARE(typed, std::optional<QString>(QStringLiteral("Archive")));
}

// The box after a refused SELECT: the server's names in an editable list, the preset shown, the
// prompt as plain text; a name typed that is not among them is taken as typed.
void TestQtPrompts::inputChoiceOffersNamesAndTakesAnyText() {
    QWidget window;
    window.show();
    QtPrompts prompts(&window);
    SeenBox seen;
    const QStringList names{"INBOX", QString::fromUtf8("Входящие/Архив"), "Sent Mail"};
    const std::optional<QString> typed = whileBoxOpen(
        [&] {
            return prompts.inputChoice(QStringLiteral("No such Mailbox"), Markup, "INBOX", names);
        },
        [&names](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            QVERIFY(dialog);
            // Compares contents and order, including the non-ASCII name.
            QCOMPARE(dialog->comboBoxItems(), names);
            QVERIFY(dialog->isComboBoxEditable());
            QCOMPARE(dialog->textValue(), QStringLiteral("INBOX"));
            // With this variable set, a picture of the dialog is saved to the path it holds, taken
            // while the preset is still showing.
            if (const QByteArray out = qgetenv("TALVIREN_PROMPT_PICTURE"); !out.isEmpty())
                dialog->grab().save(QString::fromLocal8Bit(out));
            dialog->setTextValue(QStringLiteral("Archive 2024"));
            dialog->accept();
        },
        &seen);
    QVERIFY(seen.found);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(typed, std::optional<QString>(QStringLiteral("Archive 2024")));
}

// Escape always answers No (Cancel); Enter answers what the question names, and a question that
// names No can't be answered Yes by a key press.
void TestQtPrompts::keysAnswerNo_data() {
    QTest::addColumn<bool>("cancelForm");
    QTest::addColumn<Prompts::EnterGives>("enter");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("preset");
    QTest::addColumn<bool>("answer");
    // Two forms, two Enter settings and three keys make 12 rows. For example, yes/cancel with
    // Enter giving No expects Cancel as the default button and false for all three keys; with
    // Enter giving Yes, the default is Yes, and Return and Enter expect true while Escape still
    // expects false.
    for (const bool cancelForm : {false, true}) {
        const int safe = cancelForm ? QMessageBox::Cancel : QMessageBox::No;
        for (const Prompts::EnterGives enter :
             {Prompts::EnterGives::No, Prompts::EnterGives::Yes}) {
            const bool yes = enter == Prompts::EnterGives::Yes;
            const int preset = yes ? int(QMessageBox::Yes) : safe;
            const QByteArray form = QByteArray(cancelForm ? "yes/cancel" : "yes/no") +
                                    (yes ? ", enter gives yes, " : ", enter gives no, ");
            QTest::newRow((form + "Return").constData())
                << cancelForm << enter << int(Qt::Key_Return) << preset << yes;
            QTest::newRow((form + "Enter").constData())
                << cancelForm << enter << int(Qt::Key_Enter) << preset << yes;
            QTest::newRow((form + "Escape").constData())
                << cancelForm << enter << int(Qt::Key_Escape) << preset << false;
        }
    }
}

void TestQtPrompts::keysAnswerNo() {
    QFETCH(bool, cancelForm);
    QFETCH(Prompts::EnterGives, enter);
    QFETCH(int, key);
    QFETCH(int, preset);
    QFETCH(bool, answer);
    QWidget window;
    window.show();
    QtPrompts prompts(&window);
    SeenBox seen;
    // Stays NoButton if the box has no default button, which matches no row's preset and so fails
    // the comparison below.
    QMessageBox::StandardButton shownDefault = QMessageBox::NoButton;
    const bool result = whileBoxOpen(
        [&] {
            return cancelForm ? prompts.yesCancel(Markup, enter) : prompts.yesNo(Markup, enter);
        },
        [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            if (box->defaultButton())
                shownDefault = box->standardButton(box->defaultButton());
            // The key is sent to the box, not to a chosen button, so the box's own default and
            // escape handling decides the answer.
            QTest::keyClick(box, Qt::Key(key));
        },
        &seen);
    QVERIFY(seen.found);
    QCOMPARE(int(shownDefault), preset);
    QCOMPARE(result, answer);
}

// The certificate question as the program asks it, through the real box: Enter leaves the
// certificate untrusted and unpinned.
void TestQtPrompts::enterDoesNotTrustACertificate() {
    // The store's file goes in a temporary directory, so the test doesn't touch a real one.
    // Declared before the store, the directory outlives it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TrustStore store(dir.filePath(TrustStore::fileName()));
    QWidget window;
    window.show();
    QtPrompts prompts(&window);
    CertificateCheck check(store, prompts);
    CertificateFacts facts;
    facts.host = QStringLiteral("mail.example.org");
    facts.port = 993;
    facts.reasons << QStringLiteral("it is self-signed: no authority this computer trusts "
                                    "vouches for it");
    // The same subject and issuer agree with the self-signed reason given above.
    facts.subject = facts.issuer = QStringLiteral("mail.example.org");
    facts.sha256 = QByteArray(32, '\x5a');
    SeenBox seen;
    const bool trusted =
        whileBoxOpen([&] { return check.trust(facts); },
                     [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); }, &seen);
    QVERIFY(seen.found);
    // Makes sure the box answered was the certificate question, and prints its text if not.
    QVERIFY2(seen.text.contains(QStringLiteral("Trust this certificate")), qPrintable(seen.text));
    QVERIFY(!trusted);
    // Looks under the key built from the same host and port, so a refusal that still stored a pin
    // would be caught.
    QVERIFY(!store.pinned(TrustStore::serverKey(facts.host, facts.port)));
}

// Supplies a main() that creates the QApplication the widgets need. The moc include follows
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestQtPrompts)
#include "tst_qt_prompts.moc"
