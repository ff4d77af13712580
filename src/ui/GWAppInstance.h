#pragma once
// One standalone program per session: the first start owns the well-known name
// "com.glintwell.na" on the session bus; a later start hands its files to it (or asks it to
// come to the front) and ends. Plug-in mode and the editing mode stay out of it.
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gw {

inline constexpr const char* kGWAppInstanceBusName = "com.glintwell.na";
inline constexpr const char* kGWAppInstancePath = "/com/glintwell/na/Application";
inline constexpr const char* kGWAppInstanceInterface = "com.glintwell.na.Application";

class GWAppInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.glintwell.na.Application")
    // Written out: OpenPaths takes the whole message, so the toolkit would describe it without its paths.
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.glintwell.na.Application\">\n"
                "    <method name=\"OpenPaths\">\n"
                "      <arg name=\"paths\" type=\"aay\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Open\">\n"
                "      <arg name=\"paths\" type=\"as\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Activate\"/>\n"
                "  </interface>\n")
public:
    using OpenHandler = std::function<void(std::vector<std::string> paths)>;
    using ActivateHandler = std::function<void()>;

    enum class Start {
        First,       // this program owns the name and answers later starts
        HandedOver,  // a running program took the files: this one ends
        Alone,       // no session bus, or the running program did not answer: run unconnected
    };
    // Claims the name; when another program holds it, hands it the files (an empty list
    // asks it to come to the front). With First, *owner is the object answering the bus.
    static Start claimOrHandOver(const std::vector<std::string>& files, std::unique_ptr<GWAppInstance>* owner);
    // The hand-over, on a connection of its own, so it also works before the toolkit has
    // started (which takes seconds on a busy machine): true when a running program took the files.
    static bool handOverBeforeStart(const std::vector<std::string>& files);

    // What a running program takes from a caller, on any thread: the absolute paths, in their
    // plain form; relative ones (whose folder would they be in?) are dropped. Whether each names
    // a photo is the window's check, which tells the user of each refusal as for a drop.
    static std::vector<std::string> openablePaths(const std::vector<std::string>& paths);

    void setHandlers(OpenHandler open, ActivateHandler activate);
    ~GWAppInstance() override;

public slots:
    // The bus's methods: "OpenPaths" (aay: a path's bytes, any name), "Open" (as: UTF-8
    // names) and "Activate" (). The paths are looked at off the GUI thread; OpenPaths's are
    // also read out of the message there (200,000 of them take the toolkit a while).
    void OpenPaths(const QDBusMessage& message);
    void Open(const QStringList& paths);
    void Activate();

private:
    GWAppInstance() = default;
    bool callerIsThisUser();
    void openLater(std::function<std::vector<std::string>()> paths);
    OpenHandler open_;
    ActivateHandler activate_;
    bool registered_ = false;
};

}  // namespace gw
