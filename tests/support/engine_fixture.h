// The engine alone on a scripted socket, scripted prompts and plain entries, with its own files
// in a temporary folder: what an engine test drives instead of a window. Its tags follow the
// session's own count.
#pragma once

#include "engine/engine.h"
#include "plain_entries.h"
#include "scripted_prompts.h"
#include "scripted_socket.h"
#include "tags.h"

#include <QTemporaryDir>
#include <memory>

struct EngineFixture {
    EngineFixture() {
        entries.userText = QStringLiteral("bob");
        entries.passwordText = QStringLiteral("secret");
    }
    // Builds and starts the engine; entries set before this are the ones start-up reads.
    void start(QString idleTitle = QStringLiteral("idle")) {
        EnginePorts ports;
        ports.socket = &socket;
        ports.prompts = &prompts;
        ports.entries = &entries;
        ports.trustStoreFile = dir.filePath(QStringLiteral("trust"));
        ports.unfinishedDownloadsFile = dir.filePath(QStringLiteral("unfinished"));
        ports.idleTitle = std::move(idleTitle);
        engine = std::make_unique<Engine>(ports);
        engine->start();
        tags = TagSequence(engine->connection());
    }
    // The connect button, and the server accepts.
    void connect() {
        engine->connectClicked();
        socket.accept();
    }
    // The lines sent since the last call, each without its CR LF.
    QStringList sentNow() {
        const QStringList lines = socket.sentLines();
        socket.sent.clear();
        return lines;
    }

    QTemporaryDir dir;
    ScriptedSocket socket;
    ScriptedPrompts prompts;
    PlainEntries entries;
    std::unique_ptr<Engine> engine;
    TagSequence tags;
};
