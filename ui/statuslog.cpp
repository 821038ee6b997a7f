#include "statuslog.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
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

StatusLog::StatusLog(QWidget* parent) : QListView(parent), model_(new StatusLogModel(this))
{
    setModel(model_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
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
    QListView::keyPressEvent(event);
}
