#include "statuslog.h"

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

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!contains(index) || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        return at(index.row());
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

    const QString& at(int row) const { return lines_[lines_.size() - 1 - static_cast<size_t>(row)]; }
    QString& at(int row) { return lines_[lines_.size() - 1 - static_cast<size_t>(row)]; }

private:
    bool contains(const QModelIndex& index) const
    {
        return index.isValid() && index.model() == this && index.row() >= 0 && index.row() < rowCount();
    }

    std::deque<QString> lines_;
};

// The vertical scroll bar counts lines: its value is the line shown at the top.
StatusLog::StatusLog(QWidget* parent) : QAbstractItemView(parent), model_(new StatusLogModel(this))
{
    setModel(model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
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
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

int StatusLog::visibleRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

int StatusLog::topRow() const
{
    return verticalScrollBar()->value();
}

QRect StatusLog::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model_)
        return {};
    return QRect(0, (index.row() - topRow()) * rowHeight(), viewport()->width(), rowHeight());
}

void StatusLog::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    const int top = topRow();
    const int rows = visibleRows();
    QScrollBar* bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(row);
        break;
    case PositionAtBottom:
        bar->setValue(row - rows + 1);
        break;
    case PositionAtCenter:
        bar->setValue(row - rows / 2);
        break;
    case EnsureVisible:
        if (row < top)
            bar->setValue(row);
        else if (row >= top + rows)
            bar->setValue(row - rows + 1);
        break;
    }
}

QModelIndex StatusLog::indexAt(const QPoint& point) const
{
    if (point.y() < 0)
        return {};
    const int row = topRow() + point.y() / rowHeight();
    return row < model_->rowCount() ? model_->index(row, 0) : QModelIndex();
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
    const int height = rowHeight();
    const int top = topRow();
    const int count = model_->rowCount();
    const int first = top + std::max(0, event->rect().top()) / height;
    const int last = std::min(count - 1, top + event->rect().bottom() / height);

    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus() || viewport()->hasFocus();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model_->index(row, 0);
        QStyleOptionViewItem option = base;
        option.rect = visualRect(index);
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

void StatusLog::updateScrollRange()
{
    const int rows = visibleRows();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, model_->rowCount() - rows));
    bar->setPageStep(rows);
    bar->setSingleStep(1);
}

void StatusLog::updateGeometries()
{
    updateScrollRange();
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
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
    const int first = topRow() + std::max(0, area.top()) / rowHeight();
    const int last = std::min(count - 1, topRow() + std::max(0, area.bottom()) / rowHeight());
    if (first > last || first >= count) {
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
        if (first <= last)
            region += QRect(0, (first - top) * rowHeight(), viewport()->width(), (last - first + 1) * rowHeight());
    }
    return region;
}
