// An error that a handler does not handle itself: it ends the handler and is shown in the
// application's error box (the window catches it at the one boundary where events enter).
#pragma once

#include <QString>
#include <stdexcept>

class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The error for an entry that is no decimal number in the range of an int, shown in the error box.
inline AppError notAValidInteger(const QString& text) {
    return AppError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
