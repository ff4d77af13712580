#include <gtest/gtest.h>

#include <QObject>

#include "app/GWApp.h"
#include "platform/notification_center.h"
#include "screens/GWExportImageDatasource.h"
#include "ui/ui_test_support.h"
#include "window_test_support.h"

namespace gw {
namespace {

class RecordingListDelegate : public QObject, public GWExportImageDatasourceDelegate {
public:
    void exportImagePathsDidChange(const GWPathList& paths) override { changes.push_back(paths); }
    std::vector<GWPathList> changes;
};

class ProcessedListDelegate : public RecordingListDelegate {
public:
    bool exportImagePaths(const GWPathList&, const std::string& path) override {
        processed.push_back(path);
        return true;
    }
    std::vector<std::string> processed;
};

// Paths that do not exist: the list never opens them, and the source manager only files them.
const std::string a = "/nonexistent/a.jpg", b = "/nonexistent/b.jpg", c = "/nonexistent/c.jpg",
                  d = "/nonexistent/d.jpg", x = "/nonexistent/x.jpg";

class PhotoList : public ::testing::Test {
protected:
    void TearDown() override { windowtest::quiesce(app); }
    std::shared_ptr<GWApp> app = GWApp::create();
    const GWPathList& sourcePaths() const { return app->managers().sourceManager->imagesPaths(); }
};

TEST_F(PhotoList, StartsTheSourceManagerWithTheGivenPaths) {
    GWExportImageDatasource list({a, b}, app);
    EXPECT_EQ(list.paths(), (GWPathList{a, b}));
    EXPECT_EQ(sourcePaths(), (GWPathList{a, b}));
    EXPECT_FALSE(list.tempPaths());
}

TEST_F(PhotoList, AddingAppendsOnlyNewPathsInOrderAndKeepsRepeatsOfTheCall) {
    GWExportImageDatasource list({a}, app);
    list.addPaths({b, a, c});
    EXPECT_EQ(list.paths(), (GWPathList{a, b, c}));
    EXPECT_EQ(sourcePaths(), (GWPathList{a, b, c}));
    list.addPaths({x, x});
    EXPECT_EQ(list.paths(), (GWPathList{a, b, c, x, x}));
}

TEST_F(PhotoList, ClearEmptiesTheListAndTheSourceManagerThenAddStartsAfresh) {
    GWExportImageDatasource list({a, b}, app);
    list.saveTempPath(b);
    list.clear();
    EXPECT_FALSE(list.paths());
    EXPECT_TRUE(sourcePaths().empty());
    EXPECT_EQ(list.tempPaths(), (GWPathList{b}));  // clear leaves the survivor alone
    list.addPaths({d});
    EXPECT_EQ(list.paths(), (GWPathList{d}));
}

TEST_F(PhotoList, TempPathKeepsOneSurvivorAndIgnoresNull) {
    GWExportImageDatasource list({a, b}, app);
    list.saveTempPath(a);
    list.saveTempPath(std::nullopt);
    EXPECT_EQ(list.tempPaths(), (GWPathList{a}));
    list.saveTempPath(b);
    EXPECT_EQ(list.tempPaths(), (GWPathList{b}));
    list.clearTempPaths();
    EXPECT_FALSE(list.tempPaths());
}

TEST_F(PhotoList, FollowsDeletionsInTheSourceManagerOncePerPath) {
    GWExportImageDatasource list({a, b, c}, app);
    RecordingListDelegate delegate;
    list.setDelegate(&delegate);
    app->managers().sourceManager->deleteImagesWithPaths({a, c});
    EXPECT_EQ(list.paths(), (GWPathList{b}));
    EXPECT_EQ(list.paths(), sourcePaths());
    ASSERT_EQ(delegate.changes.size(), 2u);
    EXPECT_EQ(delegate.changes.back(), (GWPathList{b}));
}

TEST_F(PhotoList, UpdateSourceWithOnePathReportsItProcessedOtherwiseCopies) {
    GWExportImageDatasource list({a, b}, app);
    ProcessedListDelegate delegate;
    list.setDelegate(&delegate);
    NotificationCenter::defaultCenter().post(kGWAppDidUpdateSource, nullptr, Value(ValueArray{Value(a)}));
    EXPECT_EQ(delegate.processed, (std::vector<std::string>{a}));
    EXPECT_TRUE(delegate.changes.empty());
    NotificationCenter::defaultCenter().post(kGWAppDidUpdateSource, nullptr, Value(ValueArray{Value(a), Value(b)}));
    EXPECT_EQ(delegate.changes.size(), 1u);

    // A delegate that does not answer the processed call hears nothing for one path.
    RecordingListDelegate plain;
    list.setDelegate(&plain);
    NotificationCenter::defaultCenter().post(kGWAppDidUpdateSource, nullptr, Value(ValueArray{Value(a)}));
    EXPECT_TRUE(plain.changes.empty());
}

TEST_F(PhotoList, AGoneDelegateOrAGoneListHearsNothing) {
    auto list = std::make_unique<GWExportImageDatasource>(GWPathList{a, b}, app);
    {
        RecordingListDelegate delegate;
        list->setDelegate(&delegate);
    }
    app->managers().sourceManager->deleteImageWithPath(a);  // the delegate is gone: no call
    EXPECT_EQ(list->paths(), (GWPathList{b}));
    list.reset();
    app->managers().sourceManager->deleteImageWithPath(b);  // the list is gone: no observer left
    EXPECT_TRUE(sourcePaths().empty());
}

}  // namespace
}  // namespace gw
