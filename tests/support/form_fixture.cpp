#include "form_fixture.h"

#include <QPushButton>

FormFixture::FormFixture(FileLayer* files) {
    FormPorts ports;
    ports.files = files;
    ports.socket = &socket;
    ports.prompts = &prompts;
    form = std::make_unique<TForm1>(ports);
}

FormFixture::~FormFixture() { form.reset(); }

void FormFixture::connectAndAccept() {
    form->Button1->click();
    socket.accept();
}
