#pragma once
// Phase labels: cycle through the phase texts of their data source, each shown for a time
// estimated from the image's megapixels and a learned number of seconds per megapixel, and
// learn from every run how long it really took.
#include <QPointer>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <optional>

#include "ui/GWServices.h"

namespace gw {

class GWPhaseLabelView;

// Held weakly: a QObject that also derives from this.
class GWPhaseLabelDataSource {
public:
    virtual ~GWPhaseLabelDataSource() = default;
    virtual QSizeF processingImageSize(GWPhaseLabelView* label) = 0;
    virtual QStringList phaseDescriptions(GWPhaseLabelView* label) = 0;
};

// What tells the two labels apart.
struct GWPhaseLabelRules {
    const char* key;            // user-defaults key of the learned seconds per megapixel
    float defaultMPX;           // estimate when none (or no usable one) is stored
    float weight;               // share of a new measurement in the estimate
    uint32_t jitterSteps;       // the random part of a phase: k / 100 - 0.1, k in 0..jitterSteps-1
    float shareOffset;          // added to the even share of the time
    bool timerShowsLastPhase;   // the timer may reach the last text
    bool learnsOnRestart;       // a restart learns the previous run's time
};

class GWPhaseLabelView : public GWLocalizedTextField {
    Q_OBJECT
public:
    GWPhaseLabelView(const GWPhaseLabelRules& rules, QWidget* parent);

    void setDataSource(QObject* source) { dataSource_ = source; }
    QStringList phasesDescriptions() const { return phases_; }
    void setPhasesDescriptions(const QStringList& p) { phases_ = p; }
    QSizeF processingImageSize() const { return size_; }
    void setProcessingImageSize(QSizeF s) { size_ = s; }
    qsizetype phasesCount() const { return phases_.size(); }
    qsizetype lastPhaseIdx() const { return phases_.size() - 1; }
    bool isRunning() const { return startProcDate_.has_value(); }

    void startAnimation() { restart(); }
    void stopAnimation() { stop(); }
    void restart();
    void stop();
    void showLastPhase();
    void reload();
    void updatePhase();
    void updatePhaseWithIdx(qsizetype i);
    void updateApproxTimeWithTimeInterval(double seconds);

    double approxTimeForIteration() const;
    double approxTimeForProcessing() const { return megaPixelsInImage() * approxTimeForMPX(); }
    double megaPixelsInImage() const { return size_.width() * size_.height() / 1000000.0; }
    double approxTimeForMPX() const;
    // Folds a measured seconds-per-megapixel into the stored estimate.
    void updateApproxTimeForMPX(double secondsPerMPX) const;
    const GWPhaseLabelRules& rules() const { return rules_; }

    // The wall clock the runs are timed with (seconds); tests put their own in.
    static void setNowSource(std::function<double()> now);

private:
    const GWPhaseLabelRules rules_;
    QPointer<QObject> dataSource_;
    QStringList phases_;
    QSizeF size_;
    std::optional<double> startProcDate_;
};

// The single-photo screen's label ("kGWApproxTimeForProcessingMPX", 2.33 s, weight 1/3).
class GWLoadingLabelView : public GWPhaseLabelView {
    Q_OBJECT
public:
    static const GWPhaseLabelRules kRules;
    explicit GWLoadingLabelView(QWidget* parent = nullptr) : GWPhaseLabelView(kRules, parent) {}
    static GWLoadingLabelView* loadingLabelView(QWidget* parent = nullptr);
};

// The export progress view's label ("kGWApproxTimeForExportingProcessingMPX", 5.33 s, weight 1/2).
class GWExportingLabelView : public GWPhaseLabelView {
    Q_OBJECT
public:
    static const GWPhaseLabelRules kRules;
    explicit GWExportingLabelView(QWidget* parent = nullptr) : GWPhaseLabelView(kRules, parent) {}
    static GWExportingLabelView* exportingLabelView(QWidget* parent = nullptr);
};

}  // namespace gw
