// The security choice as the window's combo box holds it: its entries, in the order of
// imap::SecurityMode, and the mode of the entry shown.
#pragma once

#include "imap/tls_policy.h"

#include <QStringList>

class QComboBox;

// "auto", "SSL/TLS", "STARTTLS", "none".
QStringList securityChoiceEntries();
imap::SecurityMode securityChoice(const QComboBox& box);
void setSecurityChoice(QComboBox& box, imap::SecurityMode mode);
