// The export progress counter both export managers report through: the part never passes the
// number of parts, a new export starts again at part 0, and a receiver that has gone away is
// simply not told.
#include <gtest/gtest.h>

#include "app/GWExportManagable.h"

using namespace gw;

namespace {

class Recorder : public GWExportProgressUpdatable {
public:
    void updateProgress(uint64_t part, uint64_t parts) override {
        events.push_back(std::to_string(part) + "/" + std::to_string(parts));
    }
    void onExportStarted(GWExportManagable&) override { events.push_back("started"); }
    std::vector<std::string> events;
};

class NoExport : public GWExportManagable {
public:
    void exportWithType(uint64_t) override {}
    void cancelProcessing() override {}
    void finishExport() override {}
    std::shared_ptr<GWExportProgressUpdatable> progressUpdater() const override { return nullptr; }
    void setProgressUpdater(const std::shared_ptr<GWExportProgressUpdatable>&) override {}
    std::string exportPath() const override { return {}; }
    uint64_t numberOfImagesToExport() const override { return 0; }
    std::vector<std::string> paths() const override { return {}; }
};

TEST(ExportProgressCounter, StopsAtThePartsAndStartsAgainForTheNextExport) {
    GWExportProgressCounter counter;
    NoExport manager;
    auto recorder = std::make_shared<Recorder>();
    counter.setReceiver(recorder);
    counter.reset(2);
    counter.begin(manager);
    for (int i = 0; i < 3; ++i) counter.update();
    counter.reset(1);
    counter.update();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"started", "0/2", "1/2", "2/2", "2/2", "0/1"}));
    EXPECT_EQ(counter.receiver(), recorder);

    recorder.reset();  // held weakly: the panel went away
    EXPECT_EQ(counter.receiver(), nullptr);
    counter.begin(manager);
    counter.update();
}

}  // namespace
