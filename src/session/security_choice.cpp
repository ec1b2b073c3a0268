/*
 * Maps the security combo box to imap::SecurityMode and back by index, so the entries must stand
 * in the order of the enum's values.
 */
#include "session/security_choice.h"

#include "session/controls.h"

#include <QComboBox>

QStringList securityChoiceEntries() {
    return {QStringLiteral("auto"), QStringLiteral("SSL/TLS"), QStringLiteral("STARTTLS"),
            QStringLiteral("none")};
}

imap::SecurityMode securityChoice(const Controls& controls) {
    const int index = controls.ComboBox1 ? controls.ComboBox1->currentIndex() : 0;
    // currentIndex() is -1 when nothing is selected; that reads as Auto.
    if (index < 0 || index >= securityChoiceEntries().size())
        return imap::SecurityMode::Auto;
    return imap::SecurityMode(index);
}

void setSecurityChoice(const Controls& controls, imap::SecurityMode mode) {
    if (controls.ComboBox1)
        controls.ComboBox1->setCurrentIndex(int(mode));
}
