#pragma once

#include "endpoints.h"
#include "enginechoice.h"
#include "recordstore.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <variant>

// Everything that belongs to one deployment of the service rather than to the code: where
// tokens come from, where sockets go, where the service key's record lives, what makes the
// pictures, and the maker's contact page. Read from one JSON file; without a file, the local
// service's values.
struct Deployment
{
    ServiceEndpoints service;
    // True when the file names the service's hosts (token_base_url, realtime_gateway_domain or
    // realtime_base_url): a hosted deployment. Otherwise the application runs its own service.
    bool namesHosts = false;
    // What makes the pictures until the preferences say otherwise: the hosted service when the
    // file names its hosts, else the built-in service with the "engine" key's engine (the
    // preview renderer without one). Its hosted and engine fields pre-fill the preferences.
    EngineChoice engineChoice;
    RecordStoreConfig recordStore;
    QUrl contactUrl;
    // Side in pixels of the square picture each request carries.
    int requestImageSize = 768;
    static constexpr int kMinRequestImageSize = 256;
    static constexpr int kMaxRequestImageSize = 1024;

    // The port the local service listens on by default.
    static constexpr quint16 kLocalPort = 8765;
    static constexpr const char *kEnvironmentVariable = "SKETCHMIND_DEPLOYMENT";
    static constexpr const char *kLocalRecordName = "4E3F9C2A-7B1D-4C8E-9A5F-2D6B8E1C0F37";

    static Deployment localDefaults(quint16 port = kLocalPort);
    // A local service already running at `port`, named as a hosted deployment names its hosts:
    // the application talks to it (its record gives the key) and starts no service of its own.
    static Deployment withLocalServiceAt(quint16 port);

    // Reads a deployment file. Keys that are absent keep the local defaults; a key of the
    // wrong type, an unusable URL or plain text towards a non-loopback host is an error.
    static std::variant<Deployment, QString> fromFile(const QString &path);
    // The same from the file's bytes; the error does not name the file. A relative "workflow"
    // path is taken from `folder`.
    static std::variant<Deployment, QString> fromJson(const QByteArray &bytes,
                                                      const QString &folder = {});

    // --deployment FILE wins over $SKETCHMIND_DEPLOYMENT; neither gives the local defaults.
    static std::variant<Deployment, QString> select(const QString &commandLinePath);
};
