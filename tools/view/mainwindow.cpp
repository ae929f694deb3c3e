#include "mainwindow.h"

#include <QActionGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "archiveview.h"
#include "liveview.h"
#include "setupconsole.h"
#include "viewcommon.h"

namespace zvr3view {

namespace {
constexpr int MaxRecent = 8;
const char RecentKey[] = "recent";

bool usable(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("tcp") && !url.host().isEmpty();
}
} // namespace

ConnectDialog::ConnectDialog(const QStringList &recent, QWidget *parent)
    : QDialog(parent)
    , m_address(new QComboBox(this))
    , m_password(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Connect to a recorder"));
    m_address->setEditable(true);
    m_address->addItems(recent);
    m_address->setMinimumWidth(320);
    if (recent.isEmpty())
        m_address->setEditText(QStringLiteral("tcp://admin@192.168.1.20:5049"));
    m_address->lineEdit()->setPlaceholderText(QStringLiteral("tcp://user@host[:port]"));
    m_password->setEchoMode(QLineEdit::Password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("Recorder"), m_address);
    form->addRow(QStringLiteral("Password"), m_password);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QUrl ConnectDialog::url() const
{
    QUrl url(m_address->currentText().trimmed());
    if (!url.isValid() || url.scheme() != QLatin1String("tcp") || url.host().isEmpty())
        return QUrl();
    if (!m_password->text().isEmpty())
        url.setPassword(m_password->text());
    return url;
}

MainWindow::MainWindow(QSettings *settings, QWidget *parent)
    : QMainWindow(parent)
    , m_settings(settings)
    , m_tabs(new QTabWidget(this))
    , m_live(new LiveView(this))
    , m_archive(new ArchiveView(this))
    , m_setup(new SetupConsole(this))
    , m_status(new QLabel(this))
{
    setWindowTitle(QStringLiteral("zvr3-view"));
    m_tabs->addTab(m_live, QStringLiteral("Live"));
    m_tabs->addTab(m_archive, QStringLiteral("Archive"));
    m_tabs->addTab(m_setup, QStringLiteral("Set-up"));
    setCentralWidget(m_tabs);
    statusBar()->addPermanentWidget(m_status, 1);

    QMenu *recorder = menuBar()->addMenu(QStringLiteral("&Recorder"));
    recorder->addAction(QStringLiteral("&Connect…"), QKeySequence::Open, this, &MainWindow::askForRecorder);
    m_recentMenu = recorder->addMenu(QStringLiteral("&Recent"));
    recorder->addAction(QStringLiteral("C&lose"), this, &MainWindow::closeRecorder);
    recorder->addSeparator();
    recorder->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, &QWidget::close);
    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    auto *grids = new QActionGroup(this);
    for (int n : {1, 4, 9, 16}) {
        QAction *a = view->addAction(QStringLiteral("%1 tile%2").arg(n).arg(n > 1 ? "s" : ""), this, [this, n] { m_live->setGridSize(n); });
        a->setCheckable(true);
        a->setChecked(n == 4);
        grids->addAction(a);
    }
    QMenu *tile = menuBar()->addMenu(QStringLiteral("&Tile"));
    tile->addAction(QStringLiteral("&Snapshot"), m_live, &LiveView::snapshotSelected);
    tile->addAction(QStringLiteral("&Record / stop"), m_live, &LiveView::toggleRecordingSelected);
    QAction *sound = tile->addAction(QStringLiteral("S&ound"));
    sound->setCheckable(true);
    connect(sound, &QAction::toggled, m_live, &LiveView::setSoundEnabled);
    rebuildRecentMenu();

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int i) {
        if (m_tabs->widget(i) == m_archive)
            showArchive();
    });
    for (SourceState *s : {m_live->state(), m_archive->state(), m_archive->eventsState(), m_setup->state(), m_live->snapshots()->state()})
        connect(s, &SourceState::changed, this, &MainWindow::updateStatus);
    auto show = [this](const QString &text) { statusBar()->showMessage(text, 8000); };
    connect(m_live, &LiveView::message, this, show);
    connect(m_archive, &ArchiveView::message, this, show);
    // The countdowns move between records.
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &MainWindow::updateStatus);
    tick->start(500);
    resize(1100, 720);
    updateStatus();
}

MainWindow::~MainWindow()
{
    // Everything closes while every view is still there: closing emits the last states.
    closeRecorder();
    m_closing = true;
}

bool MainWindow::openRecorder(const QUrl &url)
{
    if (!usable(url)) {
        statusBar()->showMessage(QStringLiteral("Not a recorder address: %1 (tcp://user:password@host[:port])").arg(displayUrl(url)));
        return false;
    }
    closeRecorder();
    m_url = url;
    setWindowTitle(QStringLiteral("zvr3-view — %1").arg(displayUrl(url)));
    remember(url);
    m_live->open(url);
    m_setup->open(url);
    if (m_tabs->currentWidget() == m_archive)
        showArchive();
    updateStatus();
    return true;
}

void MainWindow::closeRecorder()
{
    m_live->close();
    m_archive->close();
    m_setup->close();
    m_url = QUrl();
    setWindowTitle(QStringLiteral("zvr3-view"));
}

void MainWindow::setTimeZoneRule(const QString &rule)
{
    m_rule = rule;
    m_live->setTimeZoneRule(rule);
    m_archive->setTimeZoneRule(rule);
}

void MainWindow::showArchive()
{
    if (m_tabs->currentWidget() != m_archive)
        m_tabs->setCurrentWidget(m_archive);   // comes back here through currentChanged
    else if (m_url.isValid() && !m_archive->isOpen())
        m_archive->open(m_url);
}

QStringList MainWindow::recent() const
{
    return m_settings ? m_settings->value(QLatin1String(RecentKey)).toStringList() : QStringList();
}

void MainWindow::remember(const QUrl &url)
{
    if (!m_settings)
        return;
    QStringList list = recent();
    const QString entry = displayUrl(url);
    list.removeAll(entry);
    list.prepend(entry);
    while (list.size() > MaxRecent)
        list.removeLast();
    m_settings->setValue(QLatin1String(RecentKey), list);
    m_settings->sync();
    rebuildRecentMenu();
}

void MainWindow::rebuildRecentMenu()
{
    m_recentMenu->clear();
    const QStringList list = recent();
    for (const QString &entry : list)
        m_recentMenu->addAction(entry, this, [this, entry] {
            // The password is not kept: the dialog asks for it, with this address filled in.
            ConnectDialog dialog(QStringList{entry} + recent(), this);
            if (dialog.exec() == QDialog::Accepted)
                openRecorder(dialog.url());
        });
    m_recentMenu->setEnabled(!list.isEmpty());
}

void MainWindow::askForRecorder()
{
    ConnectDialog dialog(recent(), this);
    if (dialog.exec() == QDialog::Accepted)
        openRecorder(dialog.url());
}

QStringList MainWindow::sourceStates() const
{
    QStringList out;
    QList<SourceState *> sources{m_live->state(), m_setup->state()};
    if (m_archive->isOpen())
        sources << m_archive->state() << m_archive->eventsState();
    if (m_live->snapshots()->state()->stats().state != zvr3stats::Closed)
        sources << m_live->snapshots()->state();
    for (Recording *r : m_live->recordings())
        sources << r->state();
    for (SourceState *s : sources)
        out << s->text();
    return out;
}

QString MainWindow::statusText() const
{
    return m_status->text();
}

void MainWindow::updateStatus()
{
    if (m_closing)
        return;
    m_status->setText(m_url.isValid() ? sourceStates().join(QStringLiteral("   ·   ")) : QStringLiteral("not connected"));
}

} // namespace zvr3view
