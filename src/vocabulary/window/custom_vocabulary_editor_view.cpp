/*
 * Builds the custom-vocabulary editor page: a stage switch, a searchable rule list for each rule
 * kind, a detail editor for the selected rule and a live preview, all drawn from a
 * CustomVocabularyEditorState that owns the draft. User edits flow from the fields through
 * editorTextChanged into commitVisibleEditor, which writes them into state_. The list, the dirty
 * status and the preview are then refreshed from the draft. Selection is tracked by rule id in
 * selectedRuleID_, not by row. Two flags, isPopulatingControls_ and
 * isReloadingRuleListAfterEditorChange_, stop the page's own control updates from being taken as
 * user edits or clicks. Excel import reads and parses the workbook on a jthread and queues the
 * merge back to the page's thread, while export writes the draft's rows, or the template, to a
 * chosen file.
 */
#include "vocabulary/window/custom_vocabulary_editor_view.h"

#include "conversion/replacement_rule_file_location.h"
#include "credentials/core/quillora_error.h"
#include "ui/dark_action_button.h"
#include "ui/dark_controls.h"
#include "ui/dark_segmented_control.h"
#include "ui/dark_theme.h"
#include "util/atomic_file.h"
#include "util/cancellation.h"
#include "vocabulary/custom_vocabulary_excel.h"
#include "vocabulary/window/vocabulary_text_chrome.h"

#include <QAbstractListModel>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace quillora {

namespace fs = std::filesystem;

namespace {

// Fixed colors for error text (load errors, failed previews) and for the clean "loaded" status.
const QColor kSystemRed(255, 69, 58);
const QColor kSystemGreen(48, 209, 88);

// Passes the explicit length, so the view needs no terminator and text past an embedded NUL is
// kept.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// Converts back to UTF-8, the encoding the state and Excel code work in.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// The pixel size is one more than `size`, so a call with 13 gives a 14 px font. A monospaced font
// starts from the system fixed face instead of the widget's font.
QFont fontOf(QWidget* widget, int size, QFont::Weight weight, bool monospaced = false) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : widget->font();
    font.setPixelSize(size + 1);
    font.setWeight(weight);
    font = dark_theme::traditionalChineseFont(font);
    // The Chinese faces only stand behind the fixed-width face, for the characters it lacks.
    if (monospaced)
        font.setFamilies(QStringList{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()} + font.families());
    return font;
}

// Sets both WindowText, used by labels, and Text, used by edit fields, so one helper colors either
// kind of widget.
void setColor(QWidget* widget, QColor color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Plain-text format, so rule text or error messages containing '<' are shown literally and never
// read as rich text.
QLabel* makeLabel(const QString& text, int size, QFont::Weight weight, QColor color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(fontOf(label, size, weight));
    setColor(label, color);
    return label;
}

// Small secondary-colored caption placed above an editor field, left-aligned and vertically
// centered.
QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = makeLabel(text, 11, QFont::DemiBold, dark_theme::secondaryText(), parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The shared look of the import, export, generator, move and delete buttons.
DarkActionButton* secondaryButton(const QString& title, QWidget* parent) {
    return new DarkActionButton(title, dark_theme::cardBackground(), std::nullopt, dark_theme::border(),
                                dark_theme::primaryText(), 32, 16, 13, parent);
}

// A rounded box with a subtle border: the cards (radius 12, panel background) and the preview result (radius 8,
// row background).
class RoundedBox : public QWidget {
public:
    // The object name lets the box be found by name, for example "CustomVocabulary.PreviewOutput".
    RoundedBox(const QString& name, double radius, QColor fill, QWidget* parent)
        : QWidget(parent), radius_(radius), fill_(fill) {
        setObjectName(name);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the 1 px stroke on whole pixels, so the border is neither
        // blurred across two pixels nor clipped at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        painter.fillPath(path, fill_);
        painter.setPen(QPen(dark_theme::subtleBorder(), 1));
        painter.drawPath(path);
    }

private:
    double radius_;
    QColor fill_;
};

// A card uses radius 12 and the panel background. The preview result box builds its RoundedBox
// directly with radius 8 instead.
QWidget* cardView(const QString& name, QWidget* parent) {
    return new RoundedBox(name, 12, dark_theme::panelBackground(), parent);
}

// A label that shows its whole text elided at the tail on one line.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the full text apart from the shown text, so it can be re-elided later at a new width.
    void setFullText(const QString& text) {
        full_ = text;
        refresh();
    }
    const QString& fullText() const { return full_; }

protected:
    // Elision depends on width, so the text is recomputed after every resize.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refresh();
    }

private:
    // Line breaks become spaces before eliding, so "a\nb" shows as "a b" on a single line. The
    // width is clamped at zero before it is passed to elidedText.
    void refresh() {
        QString line = full_;
        line.replace('\n', ' ').replace('\r', ' ');
        setText(fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, width())));
    }
    QString full_;
};

} // namespace

// The rows of the rule list, rebuilt from the draft on every reload.
class RuleListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // The reset brackets tell the view to drop all of its indexes, which also clears its
    // selection. reloadTable guards against that side effect.
    void reset(std::vector<DisplayedRule> rules, bool regex) {
        beginResetModel();
        rules_ = std::move(rules);
        regex_ = regex;
        endResetModel();
    }
    const std::vector<DisplayedRule>& rules() const { return rules_; }
    // A flat list: only the invisible root has children.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rules_.size());
    }
    // Guards against indexes the view may still hold for rows that are gone. Regex rows use the
    // fixed-width face, with the Chinese faces behind it.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(rules_.size()))
            return {};
        if (role == Qt::DisplayRole)
            return qs(rules_[static_cast<std::size_t>(index.row())].title);
        if (role == Qt::FontRole) {
            QFont font = dark_theme::traditionalChineseFont(QFont());
            font.setPixelSize(13);
            font.setWeight(regex_ ? QFont::Normal : QFont::Medium);
            if (regex_)
                font.setFamilies(QStringList{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()} +
                                 font.families());
            return font;
        }
        // Rows are 30 px tall. A width of 0 leaves the width to the view.
        if (role == Qt::SizeHintRole)
            return QSize(0, 30);
        return {};
    }

private:
    std::vector<DisplayedRule> rules_;
    bool regex_ = false;
};

// state_ is built from the vocabulary file's location and the output-conversion setting. The
// minimum height is read after buildInterface, since the layout exists only then. applyLoadState
// comes last because it touches the built widgets.
CustomVocabularyEditorView::CustomVocabularyEditorView(const QuilloraPaths& paths, const AppConfig& config,
                                                       std::function<void(bool)> onDirtyStateChanged,
                                                       CustomVocabularyEditorServices services, QWidget* parent)
    : QWidget(parent), state_(customVocabularyFileURL(config, paths), config.outputConversion),
      onDirtyStateChanged_(std::move(onDirtyStateChanged)), services_(services) {
    setObjectName("CustomVocabulary.Page");
    setFixedWidth(880);
    buildInterface();
    // At least 430 high, and never less than the fixed panels need.
    setMinimumHeight(std::max(430, layout()->minimumSize().height()));
    applyLoadState();
}

// Destroying importWork_, a std::jthread, requests a stop and joins the reading thread. A stopped
// parseRows ends with CancellationError, and in that case the thread queues nothing.
CustomVocabularyEditorView::~CustomVocabularyEditorView() = default;

// The panels row is fixed at 246 px, the same height as both cards, so the preview card below
// never moves.
void CustomVocabularyEditorView::buildInterface() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(makeHeader());
    stack->addWidget(makeStageRow());
    auto* panels = new QHBoxLayout();
    panels->setSpacing(12);
    panels->addWidget(makeRuleListPanel(), 0, Qt::AlignTop);
    panels->addWidget(makeDetailPanel(), 0, Qt::AlignTop);
    auto* panelsRow = new QWidget(this);
    panelsRow->setLayout(panels);
    panels->setContentsMargins(0, 0, 0, 0);
    panelsRow->setFixedHeight(246);
    stack->addWidget(panelsRow);
    stack->addWidget(makePreviewPanel());
    stack->addStretch(1);
}

// Title and subtitle are on the left. The draft status and a link-styled button naming the
// vocabulary file are on the right.
QWidget* CustomVocabularyEditorView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(3);
    titles->addWidget(makeLabel("自訂詞彙", 22, QFont::Bold, dark_theme::primaryText(), header));
    auto* subtitle = makeLabel("分階段管理確定性替換；編輯只保留在草稿，按「套用」或「儲存」才會一次寫入檔案。", 12,
                               QFont::Medium, dark_theme::secondaryText(), header);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    auto* status = new QVBoxLayout();
    status->setSpacing(3);
    draftStatusLabel_ = makeLabel("", 12, QFont::DemiBold, kSystemGreen, header);
    draftStatusLabel_->setObjectName("CustomVocabulary.DraftStatus");
    draftStatusLabel_->setAlignment(Qt::AlignRight);
    status->addWidget(draftStatusLabel_, 0, Qt::AlignRight);
    const QString fileName = qs(state_.file().filename().string());
    filePathButton_ = new QPushButton(fileName, header);
    filePathButton_->setObjectName("CustomVocabulary.RevealFile");
    filePathButton_->setFlat(true);
    filePathButton_->setCursor(Qt::PointingHandCursor);
    QFont linkFont = fontOf(filePathButton_, 11, QFont::Normal, true);
    linkFont.setUnderline(true);
    filePathButton_->setFont(linkFont);
    filePathButton_->setStyleSheet(
        QString("QPushButton { color: %1; border: none; background: transparent; padding: 0; }")
            .arg(dark_theme::accent().name()));
    filePathButton_->setToolTip("在檔案管理員顯示並選取 " + qs(state_.file().string()));
    filePathButton_->setAccessibleName("在檔案管理員顯示並選取 " + fileName);
    connect(filePathButton_, &QPushButton::clicked, this, &CustomVocabularyEditorView::revealVocabularyFile);
    status->addWidget(filePathButton_, 0, Qt::AlignRight);
    row->addLayout(status);
    return header;
}

QWidget* CustomVocabularyEditorView::makeStageRow() {
    auto* stageRow = new QWidget(this);
    auto* row = new QHBoxLayout(stageRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Segment 0 is transcription and segment 1 is finalOutput. updateStageUI casts the enum back
    // to a segment index, so both must keep this order.
    stageControl_ = new DarkSegmentedControl({"語音轉錄後", "AI 校正後"}, 142, 12, true, stageRow);
    stageControl_->setObjectName("CustomVocabulary.Stage");
    stageControl_->setToolTip("切換規則套用時間點。");
    // The edit must be committed while selectedStage_ still names the rule's stage. Then the
    // selection is dropped, and the first rule of the new stage is picked.
    connect(stageControl_, &DarkSegmentedControl::segmentChosen, this, [this](int index) {
        commitVisibleEditor();
        selectedStage_ = index == 1 ? CustomVocabularyStage::finalOutput : CustomVocabularyStage::transcription;
        selectedRuleID_.reset();
        updateStageUI(true);
    });
    row->addWidget(stageControl_);
    // The horizontal policy is Ignored, so a long explanation is elided rather than widening the
    // page past its fixed 880 px.
    stageExplanationLabel_ = new ElidedLabel(stageRow);
    stageExplanationLabel_->setFont(fontOf(stageExplanationLabel_, 12, QFont::Medium));
    setColor(stageExplanationLabel_, dark_theme::secondaryText());
    stageExplanationLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(stageExplanationLabel_, 1);
    importExcelButton_ = secondaryButton("匯入 Excel", stageRow);
    importExcelButton_->setObjectName("CustomVocabulary.ImportExcel");
    importExcelButton_->setToolTip("從 Excel (.xlsx) 檔案批次匯入詞彙替換規則至目前階段草稿。");
    connect(importExcelButton_, &QPushButton::clicked, this, &CustomVocabularyEditorView::importVocabularyExcel);
    row->addWidget(importExcelButton_);
    exportExcelButton_ = secondaryButton("匯出 Excel", stageRow);
    exportExcelButton_->setObjectName("CustomVocabulary.ExportExcel");
    exportExcelButton_->setToolTip("將現有詞彙設定批次匯出為 Excel (.xlsx) 檔案；若尚無設定則匯出含範例資料的範本。");
    connect(exportExcelButton_, &QPushButton::clicked, this, &CustomVocabularyEditorView::exportVocabularyExcel);
    row->addWidget(exportExcelButton_);
    auto* generator = secondaryButton("自訂詞彙產生器", stageRow);
    generator->setObjectName("CustomVocabulary.Generator");
    generator->setToolTip(QString("在預設瀏覽器開啟 ") + kCustomVocabularyGeneratorURL);
    connect(generator, &QPushButton::clicked, this, &CustomVocabularyEditorView::openVocabularyGenerator);
    row->addWidget(generator);
    return stageRow;
}

QWidget* CustomVocabularyEditorView::makeRuleListPanel() {
    auto* card = cardView("CustomVocabulary.RuleList", this);
    card->setFixedSize(300, 246);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(8);
    auto* searchRow = new QHBoxLayout();
    searchRow->setSpacing(8);
    searchField_ = new QLineEdit(card);
    searchField_->setObjectName("CustomVocabulary.Search");
    searchField_->setPlaceholderText("搜尋規則");
    searchField_->setClearButtonEnabled(true);
    searchField_->setFont(fontOf(searchField_, 12, QFont::Normal));
    searchField_->setStyleSheet(
        QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 7px;"
                " padding: 4px 8px; }")
            .arg(dark_theme::rowBackground().name(QColor::HexArgb), dark_theme::primaryText().name(),
                 dark_theme::subtleBorder().name(QColor::HexArgb)));
    // Skipped while the page clears the field itself (addRule, finishImport). If the search hides
    // the selected rule, restoreTableSelection clears the selection, and that change resets the
    // selected id.
    connect(searchField_, &QLineEdit::textChanged, this, [this] {
        if (isPopulatingControls_)
            return;
        reloadTable();
        restoreTableSelection();
    });
    searchRow->addWidget(searchField_, 1);
    addButton_ = new DarkActionButton("新增", dark_theme::accent(), dark_theme::accentPressed(), dark_theme::border(),
                                      Qt::white, 32, 16, 13, card);
    addButton_->setObjectName("CustomVocabulary.Add");
    addButton_->setToolTip("在目前階段新增所選類型的規則。");
    addButton_->setFixedWidth(68);
    connect(addButton_, &QPushButton::clicked, this, &CustomVocabularyEditorView::addRule);
    searchRow->addWidget(addButton_);
    stack->addLayout(searchRow);
    // Segment 0 is literal and segment 1 is regex, matching the cast in updateStageUI.
    kindControl_ = new DarkSegmentedControl({"詞彙替換", "Regex"}, 136, 11, false, card);
    kindControl_->setObjectName("CustomVocabulary.Kind");
    // As with the stage switch, the visible editor is committed before selectedKind_ changes.
    connect(kindControl_, &DarkSegmentedControl::segmentChosen, this, [this](int index) {
        commitVisibleEditor();
        selectedKind_ = index == 1 ? CustomVocabularyRuleKind::regex : CustomVocabularyRuleKind::literal;
        selectedRuleID_.reset();
        updateStageUI(true);
    });
    stack->addWidget(kindControl_);
    ruleModel_ = new RuleListModel(this);
    tableView_ = new QListView(card);
    tableView_->setObjectName("CustomVocabulary.RuleTable");
    tableView_->setModel(ruleModel_);
    tableView_->setUniformItemSizes(true);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setTextElideMode(Qt::ElideRight);
    configureDarkTable(tableView_);
    QPalette palette = tableView_->palette();
    palette.setColor(QPalette::Highlight, dark_theme::withAlpha(dark_theme::accent(), 0.45));
    palette.setColor(QPalette::HighlightedText, dark_theme::primaryText());
    tableView_->setPalette(palette);
    // Fires both for user clicks and for the page's own selection changes. ruleSelectionChanged
    // ignores the latter through the reload flag.
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CustomVocabularyEditorView::ruleSelectionChanged);
    stack->addWidget(tableView_, 1);
    return card;
}

QWidget* CustomVocabularyEditorView::makeDetailPanel() {
    auto* card = cardView("CustomVocabulary.Detail", this);
    card->setFixedSize(568, 246);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(14, 12, 14, 12);
    stack->setSpacing(8);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(makeLabel("規則內容", 15, QFont::Bold, dark_theme::primaryText(), card));
    titleRow->addStretch(1);
    moveUpButton_ = secondaryButton("上移", card);
    moveUpButton_->setObjectName("CustomVocabulary.MoveUp");
    connect(moveUpButton_, &QPushButton::clicked, this, &CustomVocabularyEditorView::moveRuleUp);
    moveDownButton_ = secondaryButton("下移", card);
    moveDownButton_->setObjectName("CustomVocabulary.MoveDown");
    connect(moveDownButton_, &QPushButton::clicked, this, &CustomVocabularyEditorView::moveRuleDown);
    deleteButton_ = secondaryButton("刪除", card);
    deleteButton_->setObjectName("CustomVocabulary.Delete");
    connect(deleteButton_, &QPushButton::clicked, this, &CustomVocabularyEditorView::deleteRule);
    titleRow->addWidget(moveUpButton_);
    titleRow->addWidget(moveDownButton_);
    titleRow->addWidget(deleteButton_);
    stack->addLayout(titleRow);

    emptyDetailLabel_ =
        makeLabel("請從左側選取規則，或按「新增」建立規則。", 13, QFont::Medium, dark_theme::secondaryText(), card);
    emptyDetailLabel_->setObjectName("CustomVocabulary.EmptyDetail");
    emptyDetailLabel_->setWordWrap(true);
    emptyDetailLabel_->setAlignment(Qt::AlignCenter);
    stack->addWidget(emptyDetailLabel_, 1);

    literalEditor_ = new QWidget(card);
    auto* literal = new QVBoxLayout(literalEditor_);
    literal->setContentsMargins(0, 0, 0, 0);
    literal->setSpacing(7);
    literal->addWidget(fieldLabel("正確詞彙／輸出內容", literalEditor_));
    literalReplacementField_ = new QLineEdit(literalEditor_);
    literalReplacementField_->setPlaceholderText("例如 ChatGPT；留空代表刪除命中內容");
    literal->addWidget(
        new VocabularyTextFieldChrome(literalReplacementField_, "CustomVocabulary.LiteralReplacement", literalEditor_));
    auto* sourcesLabel = fieldLabel("常見錯詞來源（一行一個，精確比對大小寫）", literalEditor_);
    sourcesLabel->setObjectName("CustomVocabulary.LiteralSourcesLabel");
    literal->addWidget(sourcesLabel);
    literalSourcesTextView_ = new VocabularyTextView(literalEditor_);
    literalSourcesChrome_ =
        new VocabularyTextViewChrome(literalSourcesTextView_, "CustomVocabulary.LiteralSources", literalEditor_);
    // The QPointer lets the focus callback skip the border change if the chrome widget is already
    // gone.
    literalSourcesTextView_->onFocusChanged = [chrome = QPointer(literalSourcesChrome_)](bool focused) {
        if (chrome)
            chrome->setBorderColor(focused ? dark_theme::accent() : dark_theme::subtleBorder());
    };
    literal->addWidget(literalSourcesChrome_);
    literal->addStretch(1);
    stack->addWidget(literalEditor_, 1);
    // textEdited fires only on user typing. QPlainTextEdit::textChanged also fires on
    // setPlainText, which is why populateDetail raises isPopulatingControls_.
    connect(literalReplacementField_, &QLineEdit::textEdited, this, &CustomVocabularyEditorView::editorTextChanged);
    connect(literalSourcesTextView_, &QPlainTextEdit::textChanged, this,
            &CustomVocabularyEditorView::editorTextChanged);

    regexEditor_ = new QWidget(card);
    auto* regex = new QVBoxLayout(regexEditor_);
    regex->setContentsMargins(0, 0, 0, 0);
    regex->setSpacing(7);
    regex->addWidget(fieldLabel("Pattern", regexEditor_));
    regexPatternField_ = new QLineEdit(regexEditor_);
    regexPatternField_->setPlaceholderText("例如 (?i)chat\\s*gpt");
    regex->addWidget(new VocabularyTextFieldChrome(regexPatternField_, "CustomVocabulary.RegexPattern", regexEditor_));
    regex->addWidget(fieldLabel("Replacement", regexEditor_));
    regexReplacementField_ = new QLineEdit(regexEditor_);
    regexReplacementField_->setPlaceholderText("支援 $0～$99 與 $$；可留空刪除內容");
    regex->addWidget(
        new VocabularyTextFieldChrome(regexReplacementField_, "CustomVocabulary.RegexReplacement", regexEditor_));
    auto* help = makeLabel("Regex 依清單順序全域執行；不支援 look-around、pattern backreference 或命名擷取群組。", 11,
                           QFont::Medium, dark_theme::secondaryText(), regexEditor_);
    help->setWordWrap(true);
    regex->addWidget(help);
    regex->addStretch(1);
    stack->addWidget(regexEditor_, 1);
    connect(regexPatternField_, &QLineEdit::textEdited, this, &CustomVocabularyEditorView::editorTextChanged);
    connect(regexReplacementField_, &QLineEdit::textEdited, this, &CustomVocabularyEditorView::editorTextChanged);
    return card;
}

QWidget* CustomVocabularyEditorView::makePreviewPanel() {
    auto* card = cardView("CustomVocabulary.Preview", this);
    card->setFixedHeight(124);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(12, 10, 12, 10);
    stack->setSpacing(8);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    titleRow->addWidget(makeLabel("即時預覽", 13, QFont::Bold, dark_theme::primaryText(), card));
    previewStageLabel_ = makeLabel("", 11, QFont::Medium, dark_theme::secondaryText(), card);
    previewStageLabel_->setObjectName("CustomVocabulary.PreviewStage");
    titleRow->addWidget(previewStageLabel_, 1);
    stack->addLayout(titleRow);

    // Captures card and stack by reference, so it is used only while this function runs.
    const auto previewRow = [&](const QString& label, QWidget* content) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* title = fieldLabel(label, card);
        title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        title->setFixedWidth(64);
        row->addWidget(title);
        row->addWidget(content, 1);
        stack->addLayout(row);
    };
    previewInputField_ = new QLineEdit(card);
    previewInputField_->setPlaceholderText("輸入一句文字，即時預覽目前草稿");
    previewRow("測試輸入", new VocabularyTextFieldChrome(previewInputField_, "CustomVocabulary.PreviewInput", card));
    // Typing in the preview input runs the full edit path: the visible editor is committed again
    // and the list, the status and the preview are refreshed.
    connect(previewInputField_, &QLineEdit::textEdited, this, &CustomVocabularyEditorView::editorTextChanged);

    auto* box = new RoundedBox("CustomVocabulary.PreviewOutput", 8, dark_theme::rowBackground(), card);
    box->setFixedHeight(32);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(10, 0, 10, 0);
    auto* output = new ElidedLabel(box);
    output->setTextFormat(Qt::PlainText);
    output->setObjectName("CustomVocabulary.PreviewOutputText");
    output->setFont(fontOf(output, 13, QFont::Medium));
    output->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    boxLayout->addWidget(output);
    // Must stay an ElidedLabel, because applyLoadState and updatePreview static_cast it back. The
    // same holds for stageExplanationLabel_.
    previewOutputLabel_ = output;
    previewRow("預覽結果", box);
    return card;
}

// When the file failed to load, the error is shown in red in the preview output. updatePreview
// returns early on a load error, so the message stays. Export, the file link and the generator
// button are not disabled, so they stay usable.
void CustomVocabularyEditorView::applyLoadState() {
    updateStageUI(true);
    const bool editable = !state_.loadError();
    if (!editable) {
        static_cast<ElidedLabel*>(previewOutputLabel_)->setFullText(qs(*state_.loadError()));
        previewOutputLabel_->setToolTip(qs(*state_.loadError()));
        setColor(previewOutputLabel_, kSystemRed);
    }
    for (QWidget* control :
         std::initializer_list<QWidget*>{stageControl_, kindControl_, searchField_, addButton_, deleteButton_,
                                         moveUpButton_, moveDownButton_, importExcelButton_, literalReplacementField_,
                                         regexPatternField_, regexReplacementField_, previewInputField_})
        control->setEnabled(editable);
    literalSourcesTextView_->setReadOnly(!editable);
    updateDirtyState();
}

// When the draft could not be loaded, the editors are disabled, so nothing is committed.
void CustomVocabularyEditorView::validateDraft() {
    if (!state_.loadError())
        commitVisibleEditor();
    state_.validateDraft();
}

// Returns whether the file was written. The status label is refreshed only after a write.
bool CustomVocabularyEditorView::saveDraftIfNeeded() {
    if (!state_.loadError())
        commitVisibleEditor();
    const bool wrote = state_.saveDraftIfNeeded();
    if (wrote)
        updateDirtyState();
    return wrote;
}

// Reports to the callback on every call, even when the dirty state has not changed.
void CustomVocabularyEditorView::updateDirtyState() {
    const bool dirty = state_.hasUnsavedChanges();
    draftStatusLabel_->setText(dirty ? "尚未套用的草稿" : "已載入");
    setColor(draftStatusLabel_, dirty ? dark_theme::accent() : kSystemGreen);
    if (onDirtyStateChanged_)
        onDirtyStateChanged_(dirty);
}

QString CustomVocabularyEditorView::stageName() const {
    return selectedStage_ == CustomVocabularyStage::transcription ? "語音轉錄後" : "AI 校正後";
}

// The steps run in order: controls, labels, counts, list, selection, detail, preview. With
// selectFirstRule false, the current selectedRuleID_ is kept, for example a just-added or moved
// rule.
void CustomVocabularyEditorView::updateStageUI(bool selectFirstRule) {
    stageControl_->setSelectedSegment(static_cast<int>(selectedStage_));
    kindControl_->setSelectedSegment(static_cast<int>(selectedKind_));
    const QString explanation = selectedStage_ == CustomVocabularyStage::transcription
                                    ? "先修正常見辨識錯詞，再把乾淨文字交給 AI。"
                                    : "AI 校正與 OpenCC 完成後，再統一處理正式輸出與工具字串參數。";
    static_cast<ElidedLabel*>(stageExplanationLabel_)->setFullText(explanation);
    stageExplanationLabel_->setToolTip(explanation);
    previewStageLabel_->setText("僅使用目前「" + stageName() + "」階段草稿，不會寫入設定檔。");
    updateSegmentCounts();
    reloadTable();
    if (selectFirstRule) {
        const auto& rules = ruleModel_->rules();
        // This is the first rule of the filtered list, so an active search decides which rule is
        // picked.
        selectedRuleID_ = rules.empty() ? std::nullopt : std::optional<std::string>(rules.front().id);
    }
    restoreTableSelection();
    populateDetail();
    updatePreview();
}

// The kind labels count the current stage only, while the stage labels count both kinds. For
// example, 3 literals and 2 regex rules give "語音轉錄後 · 5". The counts come from the whole draft,
// not from the filtered list.
void CustomVocabularyEditorView::updateSegmentCounts() {
    const auto& stage = state_.draft().stage(selectedStage_);
    kindControl_->setLabel(0, "詞彙替換 · " + QString::number(stage.literals.size()));
    kindControl_->setLabel(1, "Regex · " + QString::number(stage.regex.size()));
    const auto count = [&](CustomVocabularyStage which) {
        const auto& list = state_.draft().stage(which);
        return QString::number(list.literals.size() + list.regex.size());
    };
    stageControl_->setLabel(0, "語音轉錄後 · " + count(CustomVocabularyStage::transcription));
    stageControl_->setLabel(1, "AI 校正後 · " + count(CustomVocabularyStage::finalOutput));
}

// Saves and restores the flag instead of clearing it, so a call from
// reloadRuleListAfterEditorChange leaves that caller's raised flag in place.
void CustomVocabularyEditorView::reloadTable() {
    const bool wasReloading = isReloadingRuleListAfterEditorChange_;
    // A model reset clears the view's selection; that change is the page's own, not the user's.
    isReloadingRuleListAfterEditorChange_ = true;
    ruleModel_->reset(state_.displayedRules(selectedStage_, selectedKind_, utf8(searchField_->text())),
                      selectedKind_ == CustomVocabularyRuleKind::regex);
    isReloadingRuleListAfterEditorChange_ = wasReloading;
}

// Selects the row of selectedRuleID_ in the current list. It reselects only when that row is not
// already the sole selection, and the flag keeps the change from repopulating the detail.
void CustomVocabularyEditorView::restoreTableSelection() {
    const bool wasReloading = isReloadingRuleListAfterEditorChange_;
    auto* selection = tableView_->selectionModel();
    if (!selectedRuleID_) {
        selection->clearSelection();
        return;
    }
    const auto& rules = ruleModel_->rules();
    const auto found =
        std::find_if(rules.begin(), rules.end(), [&](const auto& rule) { return rule.id == *selectedRuleID_; });
    if (found == rules.end()) {
        selection->clearSelection(); // hidden by the search: the selection callback clears the selected id
        return;
    }
    const QModelIndex index = ruleModel_->index(static_cast<int>(found - rules.begin()));
    if (!(selection->selectedIndexes().size() == 1 && selection->isSelected(index))) {
        isReloadingRuleListAfterEditorChange_ = true;
        selection->select(index, QItemSelectionModel::ClearAndSelect);
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        isReloadingRuleListAfterEditorChange_ = wasReloading;
    }
    tableView_->scrollTo(index);
}

// Maps the selected row back to a rule id. An empty selection, or a row past the list, means no
// rule is selected.
void CustomVocabularyEditorView::ruleSelectionChanged() {
    if (isReloadingRuleListAfterEditorChange_)
        return;
    const auto selected = tableView_->selectionModel()->selectedIndexes();
    const auto& rules = ruleModel_->rules();
    if (selected.isEmpty() || selected.front().row() >= static_cast<int>(rules.size()))
        selectedRuleID_.reset();
    else
        selectedRuleID_ = rules[static_cast<std::size_t>(selected.front().row())].id;
    populateDetail();
}

// The flag covers every setText here, since setPlainText fires textChanged and would otherwise
// commit the half-filled editor. Move buttons show only for regex rules, because moveRule acts
// only on them.
void CustomVocabularyEditorView::populateDetail() {
    isPopulatingControls_ = true;
    const auto& stage = state_.draft().stage(selectedStage_);
    if (!selectedRuleID_) {
        emptyDetailLabel_->show();
        literalEditor_->hide();
        regexEditor_->hide();
        deleteButton_->setEnabled(false);
        moveUpButton_->hide();
        moveDownButton_->hide();
    } else {
        emptyDetailLabel_->hide();
        deleteButton_->setEnabled(!state_.loadError());
        if (selectedKind_ == CustomVocabularyRuleKind::regex) {
            literalEditor_->hide();
            regexEditor_->show();
            moveUpButton_->show();
            moveDownButton_->show();
            // The rule's position decides the move buttons: the first rule cannot move up and the
            // last cannot move down.
            for (std::size_t i = 0; i < stage.regex.size(); ++i) {
                if (stage.regex[i].id != *selectedRuleID_)
                    continue;
                regexPatternField_->setText(qs(stage.regex[i].pattern));
                regexReplacementField_->setText(qs(stage.regex[i].replacement));
                moveUpButton_->setEnabled(i > 0);
                moveDownButton_->setEnabled(i + 1 < stage.regex.size());
                break;
            }
        } else {
            literalEditor_->show();
            regexEditor_->hide();
            moveUpButton_->hide();
            moveDownButton_->hide();
            for (const auto& rule : stage.literals) {
                if (rule.id != *selectedRuleID_)
                    continue;
                literalReplacementField_->setText(qs(rule.replacement));
                // Sources are joined one per line, so {"chat gpt", "chatgbt"} becomes "chat
                // gpt\nchatgbt".
                std::string sources;
                for (const auto& source : rule.sources)
                    sources += (sources.empty() ? "" : "\n") + source;
                literalSourcesTextView_->setPlainText(qs(sources));
                break;
            }
        }
    }
    isPopulatingControls_ = false;
}

// Writes the visible fields into the rule named by selectedStage_, selectedKind_ and
// selectedRuleID_. Callers must commit before they change any of these.
void CustomVocabularyEditorView::commitVisibleEditor() {
    if (isPopulatingControls_ || !selectedRuleID_)
        return;
    if (selectedKind_ == CustomVocabularyRuleKind::regex) {
        state_.commitRegex(selectedStage_, *selectedRuleID_, utf8(regexPatternField_->text()),
                           utf8(regexReplacementField_->text()));
    } else {
        // The raw text keeps no-break spaces that the plain-text view would turn into spaces.
        state_.commitLiteral(selectedStage_, *selectedRuleID_, utf8(literalReplacementField_->text()),
                             utf8(literalSourcesTextView_->document()->toRawText()));
    }
}

// A user edit: commit it, refresh the list and its counts, the dirty status and the preview.
void CustomVocabularyEditorView::editorTextChanged() {
    if (isPopulatingControls_)
        return;
    commitVisibleEditor();
    reloadRuleListAfterEditorChange();
    updateDirtyState();
    updatePreview();
}

// An edit can change a rule's title, or make it stop matching the search. The flag is held
// throughout so the selection work never runs populateDetail, which would overwrite the field
// being typed in. The detail is rebuilt only when the rule left the list.
void CustomVocabularyEditorView::reloadRuleListAfterEditorChange() {
    isReloadingRuleListAfterEditorChange_ = true;
    reloadTable();
    const auto& rules = ruleModel_->rules();
    const bool shown = selectedRuleID_ && std::any_of(rules.begin(), rules.end(),
                                                      [&](const auto& rule) { return rule.id == *selectedRuleID_; });
    if (shown) {
        restoreTableSelection();
    } else {
        tableView_->selectionModel()->clearSelection();
        selectedRuleID_.reset();
    }
    isReloadingRuleListAfterEditorChange_ = false;
    if (!selectedRuleID_)
        populateDetail();
    updateSegmentCounts();
}

// The preview uses the current stage's draft only. An empty result shows in tertiary color with no
// tooltip, and an error shows in red.
void CustomVocabularyEditorView::updatePreview() {
    if (state_.loadError())
        return;
    auto* label = static_cast<ElidedLabel*>(previewOutputLabel_);
    const auto preview = state_.preview(utf8(previewInputField_->text()), selectedStage_);
    label->setFullText(qs(preview.text));
    label->setToolTip(preview.kind == CustomVocabularyEditorState::Preview::Kind::empty ? QString() : qs(preview.text));
    setColor(label, preview.kind == CustomVocabularyEditorState::Preview::Kind::empty   ? dark_theme::tertiaryText()
                    : preview.kind == CustomVocabularyEditorState::Preview::Kind::error ? kSystemRed
                                                                                        : dark_theme::primaryText());
}

// Commits first, then selects the new rule. The search is cleared so the blank rule is not hidden
// by a filter. The flag keeps that clear from reloading the list twice. updateStageUI(false) keeps
// the new id selected, and focus goes to the first field of its editor.
void CustomVocabularyEditorView::addRule() {
    commitVisibleEditor();
    selectedRuleID_ = state_.editDraft().addRule(selectedStage_, selectedKind_);
    isPopulatingControls_ = true;
    searchField_->clear();
    isPopulatingControls_ = false;
    updateStageUI(false);
    updateDirtyState();
    (selectedKind_ == CustomVocabularyRuleKind::regex ? regexPatternField_ : literalReplacementField_)->setFocus();
}

// The alert answers later, so the id, stage and kind are captured now; the user may switch stage
// or selection meanwhile. The QPointer guard skips the removal if the page is gone. Only the first
// button, "刪除", removes the rule.
void CustomVocabularyEditorView::deleteRule() {
    if (!selectedRuleID_)
        return;
    const std::string id = *selectedRuleID_;
    const auto stage = selectedStage_;
    const auto kind = selectedKind_;
    services_.alerts.show(
        {"刪除這條規則？", "規則只會從目前草稿移除；按「取消」關閉偏好設定仍可放棄整批變更。", {"刪除", "保留"}},
        [this, guard = QPointer(this), id, stage, kind](int response) {
            if (!guard || response != kFirstButtonResponse)
                return;
            state_.editDraft().removeRule(id, stage, kind);
            selectedRuleID_.reset();
            updateStageUI(true);
            updateDirtyState();
        });
}

// Only regex rules can be moved. The edit is committed first so the moved rule carries it, and
// updateStageUI(false) keeps it selected at its new place.
void CustomVocabularyEditorView::moveRule(int offset) {
    if (selectedKind_ != CustomVocabularyRuleKind::regex || !selectedRuleID_)
        return;
    commitVisibleEditor();
    state_.editDraft().moveRegex(*selectedRuleID_, selectedStage_, offset);
    updateStageUI(false);
    updateDirtyState();
}

// A one-button notice with no response handler.
void CustomVocabularyEditorView::showMessage(const std::string& message, const std::string& informative) {
    services_.alerts.show({message, informative, {"好"}});
}

// The error_code overload makes a failed check count as "does not exist" instead of throwing. That
// case gets its own message telling the user to apply or save first.
void CustomVocabularyEditorView::revealVocabularyFile() {
    std::error_code error;
    if (!fs::exists(state_.file(), error)) {
        showMessage("無法在檔案管理員顯示設定檔",
                    "設定檔尚未建立。請先按「套用」或「儲存」。\n\n" + state_.file().string());
        return;
    }
    try {
        services_.revealer.reveal(state_.file());
    } catch (const std::exception& failure) {
        showMessage("無法在檔案管理員顯示設定檔", failure.what());
    }
}

// A launch failure becomes a message about the default browser. The exception's own text is not
// shown.
void CustomVocabularyEditorView::openVocabularyGenerator() {
    try {
        services_.launcher.openURL(kCustomVocabularyGeneratorURL);
    } catch (const std::exception&) {
        showMessage("無法開啟自訂詞彙產生器", "請確認系統已設定可開啟 HTTPS 網址的預設瀏覽器。");
    }
}

// Refused while the draft failed to load or while an import is running. The import button and the
// stage switch are disabled until finishImport. The file is read and parsed on the jthread, and
// the jthread's stop token reaches parseRows.
void CustomVocabularyEditorView::importVocabularyExcel() {
    if (state_.loadError() || importWork_.joinable())
        return;
    commitVisibleEditor();
    const WorkbookDialogRequest request{"匯入自訂詞彙 Excel",
                                        "選擇包含「常見錯詞來源」與「正確詞彙」欄位的 .xlsx 檔案，批次匯入至目前「" +
                                            utf8(stageName()) + "」階段草稿。",
                                        "匯入", ""};
    const auto file = services_.fileDialogs.chooseWorkbookToOpen(request, this);
    if (!file)
        return;
    // The stage stays put until the rows are merged into it.
    const CustomVocabularyStage stage = selectedStage_;
    importExcelButton_->setEnabled(false);
    stageControl_->setEnabled(false);
    importWork_ = std::jthread([this, stage, file = *file](std::stop_token stop) {
        std::vector<CustomVocabularyExcelRow> rows;
        std::optional<std::string> failure;
        try {
            rows = CustomVocabularyExcel::parseRows(CustomVocabularyExcel::readWorkbookFile(file), stop);
        } catch (const CancellationError&) {
            // A stop means the page is being destroyed, so nothing is queued back.
            return; // the page is going
        } catch (const QuilloraError& error) {
            failure = error.message();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The page joins this thread before it goes, so it is still there to queue to.
        QMetaObject::invokeMethod(
            this, [this, stage, rows = std::move(rows), failure] { finishImport(stage, rows, failure); },
            Qt::QueuedConnection);
    });
}

// The thread has already queued this call, so the join returns promptly. It also makes importWork_
// unjoinable again, which lets the next import start.
void CustomVocabularyEditorView::finishImport(CustomVocabularyStage stage,
                                              const std::vector<CustomVocabularyExcelRow>& rows,
                                              const std::optional<std::string>& failure) {
    importWork_.join();
    importExcelButton_->setEnabled(true);
    stageControl_->setEnabled(true);
    if (failure) {
        showMessage("無法匯入 Excel 詞彙檔案", *failure);
        return;
    }
    // What the user typed while the workbook was read is part of the draft the rows merge into.
    commitVisibleEditor();
    // The rows are merged into a copy that is moved back, so state_ changes only after
    // importExcelRows has returned.
    CustomVocabularyDocumentDraft draft = state_.draft();
    const auto ids = CustomVocabularyExcel::importExcelRows(draft, rows, stage);
    state_.editDraft() = std::move(draft);
    // Imported rows become literal rules, so the literal list is shown, with the first touched
    // rule selected. If no id came back, updateStageUI(true) picks the stage's first rule.
    // selectedStage_ still equals `stage`, since the stage switch was disabled.
    selectedKind_ = CustomVocabularyRuleKind::literal;
    selectedRuleID_ = ids.empty() ? std::nullopt : std::optional<std::string>(ids.front());
    isPopulatingControls_ = true;
    searchField_->clear();
    isPopulatingControls_ = false;
    updateStageUI(!selectedRuleID_);
    updateDirtyState();
}

// Commits unless the load failed. The rows are computed once here, to choose the dialog text and
// the suggested file name, and again after the dialog closes, for writing. With no rows,
// writeWorkbookData writes the template rows.
void CustomVocabularyEditorView::exportVocabularyExcel() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!state_.loadError())
        commitVisibleEditor();
    const bool hasRows = !CustomVocabularyExcel::exportExcelRows(state_.draft()).empty();
    const WorkbookDialogRequest request =
        hasRows ? WorkbookDialogRequest{"匯出自訂詞彙 Excel", "將目前的自訂詞彙設定批次匯出為 Excel (.xlsx) 檔案。",
                                        "匯出", "quillora_custom_vocabulary.xlsx"}
                : WorkbookDialogRequest{"匯出自訂詞彙 Excel 範本",
                                        "目前尚無已設定的詞彙替換規則，將匯出含範例資料的 Excel (.xlsx) 範本檔案。",
                                        "匯出", "quillora_custom_vocabulary_template.xlsx"};
    const auto file = services_.fileDialogs.chooseWorkbookToSave(request, this);
    if (!file)
        return;
    try {
        const auto bytes =
            CustomVocabularyExcel::writeWorkbookData(CustomVocabularyExcel::exportExcelRows(state_.draft()));
        // The file is created with owner read and write and read access for group and others.
        writeFileAtomically(*file, bytes,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    } catch (const std::exception& failure) {
        showMessage("無法匯出 Excel 詞彙檔案", failure.what());
    }
}

} // namespace quillora
