// The message log: lines inserted at the top, newest first, kept without limit. The lines live in
// a container that appends at its end and the view shows it reversed; the view lays out nothing
// per line when it comes in, and measures and paints only the lines in sight, so a report costs
// the same however long the log has grown. A line wider than the log wraps, so that it can be read
// to its end; control characters show as visible symbols. Lines can be selected, copied (Ctrl+C,
// as they were reported) and edited.
#pragma once

#include <QAbstractItemView>

#include <unordered_map>

class StatusLogModel;

class StatusLog : public QAbstractItemView {
    Q_OBJECT
public:
    explicit StatusLog(QWidget* parent = nullptr);

    void insertLineAtTop(const QString& line);   // the new line becomes line 0
    int lineCount() const;
    QString line(int row) const;                 // row 0 is the top line, the newest

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    int rowHeight() const { return rowHeight_; }   // the height of a line on one text line
    int heightOf(int row) const;                     // the height of a line, wrapped
    int visibleRows() const;   // lines from the top one that fit the viewport entirely, at least 1
    int topRow() const;
    int topRowEndingAt(int last) const;
    int rowAt(int y) const;    // -1 below the last line
    QStyleOptionViewItem itemOption() const;
    void updateScrollRange();

    // Measured heights of the lines seen, by their place in the container, for the current width;
    // forgotten when the width or font changes, and all at once when many have been seen.
    static constexpr size_t kMeasuredLines = 4096;
    mutable std::unordered_map<size_t, int> heights_;
    int measuredWidth_ = -1;

    StatusLogModel* model_;
    int rowHeight_ = 13;
    bool rangeUpdatePending_ = false;   // the scroll range follows the lines once per event loop pass
    int pendingShift_ = 0;              // lines inserted above a reader scrolled down meanwhile
};
