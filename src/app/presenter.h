// The one place where the engine's state becomes what the window shows: the status line, the
// title, the message number, the line's security, the rate, the progress bar and which buttons
// and entries can be used. It paints the parts the engine names as changed, at once.
#pragma once

#include <QObject>

class Screen;
class TForm1;

class Presenter : public QObject {
    Q_OBJECT
public:
    Presenter(const Screen& screen, TForm1& window);

    // Paints the given parts (Screen::Part flags).
    void paint(unsigned parts);

private:
    const Screen& screen_;
    TForm1& w_;
};
