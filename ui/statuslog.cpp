#include "ui/statuslog.h"

#include "ui/linetext.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <unordered_map>

// The log's lines, oldest first in a container that only grows at its end; row 0 of the model is
// the last element. A deque never moves its elements when it grows, so a report costs the same at
// the millionth line as at the first.
class StatusLogModel : public QAbstractListModel {
public:
    explicit StatusLogModel(QObject* parent) : QAbstractListModel(parent) { lines_.emplace_back(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(lines_.size());
    }

    // A line shows whole on its own row: its control characters (a library text's line break or
    // tab) are shown as visible symbols. Editing and copying take the line as it was reported.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!contains(index))
            return {};
        if (role == Qt::DisplayRole)
            return oneLineText(at(index.row()));
        if (role == Qt::EditRole)
            return at(index.row());
        return {};
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!contains(index) || role != Qt::EditRole)
            return false;
        at(index.row()) = value.toString();
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!contains(index))
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
    }

    void insertAtTop(const QString& line)
    {
        beginInsertRows(QModelIndex(), 0, 0);
        lines_.push_back(line);
        endInsertRows();
    }

    const QString& at(int row) const { return lines_[lineId(row)]; }
    QString& at(int row) { return lines_[lineId(row)]; }
    // A line's place in the container: it stays the line's own while lines come in above it.
    size_t lineId(int row) const { return lines_.size() - 1 - static_cast<size_t>(row); }

private:
    bool contains(const QModelIndex& index) const
    {
        return index.isValid() && index.model() == this && index.row() >= 0 && index.row() < rowCount();
    }

    std::deque<QString> lines_;
};

// The vertical scroll bar counts lines: its value is the line shown at the top. A line wider than
// the log wraps onto as many text lines as it needs; only the lines in sight are measured, each once
// for the log's width, so the cost of a report stays flat however long the log grows.
StatusLog::StatusLog(QWidget* parent) : QAbstractItemView(parent), model_(new StatusLogModel(this))
{
    setModel(model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    rowHeight_ = fontMetrics().height() + 2;
}

void StatusLog::insertLineAtTop(const QString& line)
{
    model_->insertAtTop(line);
}

int StatusLog::lineCount() const
{
    return model_->rowCount();
}

QString StatusLog::line(int row) const
{
    if (row < 0 || row >= model_->rowCount())
        return {};
    return model_->at(row);
}

void StatusLog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        rowHeight_ = fontMetrics().height() + 2;
        heights_.clear();
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

QStyleOptionViewItem StatusLog::itemOption() const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::WrapText;
    option.textElideMode = Qt::ElideNone;
    return option;
}

// A line on one text line is one row high; a longer one as high as its wrapped text, by the same
// measure the painting uses.
int StatusLog::heightOf(int row) const
{
    const size_t id = model_->lineId(row);
    if (const auto it = heights_.find(id); it != heights_.end())
        return it->second;
    const QModelIndex index = model_->index(row, 0);
    QStyleOptionViewItem option = itemOption();
    option.rect = QRect(0, 0, viewport()->width(), rowHeight());
    int height = rowHeight();
    const QString text = index.data(Qt::DisplayRole).toString();
    const int room = viewport()->width() - 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    if (option.fontMetrics.horizontalAdvance(text) > room)
        height = std::max(height, itemDelegateForIndex(index)->sizeHint(option, index).height() + 2);
    if (heights_.size() >= kMeasuredLines)
        heights_.clear();
    heights_.emplace(id, height);
    return height;
}

int StatusLog::visibleRows() const
{
    const int count = model_->rowCount();
    const int height = viewport()->height();
    int rows = 0;
    for (int row = topRow(), y = 0; row < count; ++row) {
        y += heightOf(row);
        if (y > height)
            break;
        ++rows;
    }
    return std::max(1, rows);
}

int StatusLog::topRow() const
{
    return verticalScrollBar()->value();
}

// The row whose bottom is at the viewport's bottom when `last` is the lowest row in sight.
int StatusLog::topRowEndingAt(int last) const
{
    const int height = viewport()->height();
    int top = last;
    for (int y = heightOf(last); top > 0 && y + heightOf(top - 1) <= height; --top)
        y += heightOf(top - 1);
    return top;
}

// Rows in sight and just below are placed by their measured heights; rows further away, which no
// one sees, by the height of one text line.
QRect StatusLog::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model_)
        return {};
    const int row = index.row();
    const int top = topRow();
    const int width = viewport()->width();
    if (row < top)
        return QRect(0, (row - top) * rowHeight(), width, rowHeight());
    const int height = viewport()->height();
    int y = 0;
    for (int r = top; r < row; ++r) {
        if (y > height)
            return QRect(0, y + (row - r) * rowHeight(), width, rowHeight());
        y += heightOf(r);
    }
    return QRect(0, y, width, heightOf(row));
}

void StatusLog::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    const int top = topRow();
    QScrollBar* bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(row);
        break;
    case PositionAtBottom:
        bar->setValue(topRowEndingAt(row));
        break;
    case PositionAtCenter:
        bar->setValue(row - visibleRows() / 2);
        break;
    case EnsureVisible:
        if (row < top)
            bar->setValue(row);
        else if (row >= top + visibleRows())
            bar->setValue(topRowEndingAt(row));
        break;
    }
}

int StatusLog::rowAt(int y) const
{
    if (y < 0)
        return -1;
    const int count = model_->rowCount();
    int bottom = 0;
    for (int row = topRow(); row < count; ++row) {
        bottom += heightOf(row);
        if (y < bottom)
            return row;
    }
    return -1;
}

QModelIndex StatusLog::indexAt(const QPoint& point) const
{
    const int row = rowAt(point.y());
    return row >= 0 ? model_->index(row, 0) : QModelIndex();
}

// Ctrl+C copies the selected lines, top to bottom, one per line.
void StatusLog::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        QModelIndexList selected = selectionModel()->selectedRows();
        event->accept();
        if (selected.isEmpty())
            return;
        std::sort(selected.begin(), selected.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        QStringList lines;
        lines.reserve(selected.size());
        for (const QModelIndex& index : selected)
            lines.append(model_->at(index.row()));
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

// Only the lines in sight are painted.
void StatusLog::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const int count = model_->rowCount();
    const QRect area = event->rect();
    const QStyleOptionViewItem base = itemOption();
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus() || viewport()->hasFocus();
    const int width = viewport()->width();
    for (int row = topRow(), y = 0; row < count && y <= area.bottom(); ++row) {
        const int height = heightOf(row);
        const QRect rect(0, y, width, height);
        y += height;
        if (!rect.intersects(area))
            continue;
        const QModelIndex index = model_->index(row, 0);
        QStyleOptionViewItem option = base;
        option.rect = rect;
        if (selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (focused && index == current)
            option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void StatusLog::scrollContentsBy(int, int)
{
    updateEditorGeometries();
    viewport()->update();
}

// The last position lets the oldest lines fill the view.
void StatusLog::updateScrollRange()
{
    const int count = model_->rowCount();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, count > 0 ? topRowEndingAt(count - 1) : 0);
    bar->setPageStep(visibleRows());
    bar->setSingleStep(1);
}

void StatusLog::updateGeometries()
{
    if (viewport()->width() != measuredWidth_) {
        measuredWidth_ = viewport()->width();
        heights_.clear();
    }
    updateScrollRange();
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

// An edited line is measured again.
void StatusLog::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        heights_.erase(model_->lineId(row));
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    updateGeometries();
}

// A new line at the top: a reader scrolled down to older lines keeps them in sight; at the top
// the new line shows. Nothing is laid out per line. The scroll range is brought up to date once
// per pass of the event loop, before the next paint: a change of range posts an event of its own
// in the scroll area, which must not happen for every one of a flood of reports.
void StatusLog::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (parent.isValid())
        return;
    if (topRow() > 0 && start <= topRow())
        pendingShift_ += end - start + 1;
    if (!rangeUpdatePending_) {
        rangeUpdatePending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                rangeUpdatePending_ = false;
                const int top = topRow();
                updateScrollRange();
                if (pendingShift_ > 0)
                    verticalScrollBar()->setValue(top + pendingShift_);
                pendingShift_ = 0;
                if (state() == EditingState)
                    updateEditorGeometries();
                viewport()->update();
            },
            Qt::QueuedConnection);
    }
    viewport()->update();
}

QModelIndex StatusLog::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = model_->rowCount();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : 0;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= visibleRows();
        break;
    case MovePageDown:
        row += visibleRows();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return model_->index(std::clamp(row, 0, count - 1), 0);
}

int StatusLog::horizontalOffset() const
{
    return 0;
}

int StatusLog::verticalOffset() const
{
    return topRow() * rowHeight();
}

bool StatusLog::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void StatusLog::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const int count = model_->rowCount();
    const QRect area = rect.normalized();
    int first = rowAt(std::max(0, area.top()));
    int last = rowAt(std::max(0, area.bottom()));
    if (last < 0)
        last = count - 1;
    if (first < 0 || first > last) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    selectionModel()->select(QItemSelection(model_->index(first, 0), model_->index(last, 0)), command);
}

QRegion StatusLog::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const int top = topRow();
    const int bottom = top + visibleRows();
    for (const QItemSelectionRange& range : selection) {
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        for (int row = first; row <= last; ++row)
            region += visualRect(model_->index(row, 0));
    }
    return region;
}
