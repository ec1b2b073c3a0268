/*
 * Converts between combo box rows and imap::SecurityMode by plain number, so the entries must keep
 * the enum's order.
 */
#include "app/security_choice.h"

#include <QComboBox>

QStringList securityChoiceEntries() {
    return {QStringLiteral("auto"), QStringLiteral("SSL/TLS"), QStringLiteral("STARTTLS"),
            QStringLiteral("none")};
}

imap::SecurityMode securityChoice(const QComboBox& box) {
    const int index = box.currentIndex();
    // An empty selection has index -1 and counts as Auto.
    if (index < 0 || index >= securityChoiceEntries().size())
        return imap::SecurityMode::Auto;
    return imap::SecurityMode(index);
}

void setSecurityChoice(QComboBox& box, imap::SecurityMode mode) {
    box.setCurrentIndex(int(mode));
}
