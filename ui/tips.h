#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

// A rule of a tip: a tip parameter must hold the required value.
struct TipRule
{
    QString parameterId;
    bool requiredValue = false;
};

// A contextual tip: an identifier, its texts and the rules that must hold for it to show.
struct Tip
{
    QString id;
    QString title;
    QString message;
    QList<TipRule> rules;
};

// Explains the description field. No rules.
struct DescriptionTip
{
    static Tip tip();
};

// Explains the balance slider. Its one parameter is never assigned by the application, so
// its rule always holds.
struct StrengthTip
{
    static constexpr const char *showParameterId = "+show";
    static constexpr bool showDefault = false;
    static Tip tip();
};

// Our small tips layer: which contextual tip may show now, and which the user has closed.
//
// A tip is eligible while the layer is configured, the user has not closed it, and its rules
// hold. Closed tips (and assigned parameters) are kept in the datastore, the "tips" group of
// the user-defaults file, so they stay closed across restarts; the application itself never
// reopens one. Popovers do not stack, so one tip shows at a time: a tip waits while a tip
// that comes before it in tipIds() is eligible and anchored on screen.
//
// GUI thread only.
class Tips : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool configured READ isConfigured NOTIFY statusChanged)
    // Tip identifier -> whether it should display now; a binding on it follows every change:
    // `Tips.displayed[tipId] === true`.
    Q_PROPERTY(QVariantMap displayed READ displayed NOTIFY statusChanged)

public:
    // Tips show as soon as they are eligible, with no spacing between tips.
    enum class DisplayFrequency { Immediate };
    // The application's own settings file.
    enum class DatastoreLocation { ApplicationDefault };

    class ConfigurationOption
    {
    public:
        static ConfigurationOption displayFrequency(DisplayFrequency frequency);
        static ConfigurationOption datastoreLocation(DatastoreLocation location);

    private:
        friend class Tips;
        enum class Kind { DisplayFrequency, DatastoreLocation };
        Kind m_kind = Kind::DisplayFrequency;
        int m_value = 0;
    };

    enum class ConfigurationError { AlreadyConfigured };

    // No default argument: Qt 6.4 would build the QML singleton with a default constructor
    // instead of asking create() for the process's instance.
    explicit Tips(QObject *parent);

    // Once per instance; a second call fails and changes nothing.
    std::optional<ConfigurationError> configure(const QList<ConfigurationOption> &options);
    // The application's configuration: immediate display, application default datastore.
    // Returns false when it failed; callers may ignore that.
    Q_INVOKABLE bool configureForApplication();
    bool isConfigured() const { return m_configured; }

    // DescriptionTip, StrengthTip: also the order in which they take turns on screen.
    static QStringList tipIds();
    static std::optional<Tip> tip(const QString &tipId);

    Q_INVOKABLE QString title(const QString &tipId) const;
    Q_INVOKABLE QString message(const QString &tipId) const;

    Q_INVOKABLE bool isEligible(const QString &tipId) const;
    // Eligible, and no tip before it in tipIds() is both eligible and anchored.
    Q_INVOKABLE bool shouldDisplay(const QString &tipId) const;
    QStringList displayedTips() const;
    QVariantMap displayed() const;

    // The tip's own close control: it stays closed, also after a restart. Ignored before
    // configure() and for unknown tips.
    Q_INVOKABLE void close(const QString &tipId);
    Q_INVOKABLE bool isClosed(const QString &tipId) const;

    // A popover for the tip is on screen (counted: each anchor() needs one releaseAnchor()).
    Q_INVOKABLE void anchor(const QString &tipId);
    Q_INVOKABLE void releaseAnchor(const QString &tipId);

    // Tip parameters; the default until assigned. Kept in the datastore once configured.
    bool parameter(const QString &parameterId) const;
    void setParameter(const QString &parameterId, bool value);

    // The process's instance; QML gets this one.
    static Tips *instance();
    static Tips *create(QQmlEngine *, QJSEngine *);

signals:
    void statusChanged();

private:
    static QString closedKey(const QString &tipId);
    static QString parameterKey(const QString &parameterId);
    void store(const QString &key, bool value);

    bool m_configured = false;
    DisplayFrequency m_displayFrequency = DisplayFrequency::Immediate;
    QHash<QString, bool> m_closed;
    QHash<QString, bool> m_parameters;
    QHash<QString, int> m_anchors;
};
