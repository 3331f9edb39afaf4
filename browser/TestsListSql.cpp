#include "TestsListSql.h"

#include "Database.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

#include <sqlite3.h>

namespace TestsListSql {

namespace {

bool isSqlite(Engine e) {
    return e == Engine::SQLite;
}

// A text as an SQL string literal (the locale's names and literals: never the operator's input,
// which is always bound).
QString literal(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// A statement put together with its values in the order they are bound.
class Builder {
public:
    Builder& sql(const QString& text) {
        s_.sql += text;
        return *this;
    }
    Builder& value(const QVariant& v) {
        s_.sql += QLatin1Char('?');
        s_.values << v;
        return *this;
    }
    Statement done() { return std::move(s_); }

private:
    Statement s_;
};

QString selectList(const Shape& shape) {
    QStringList c;
    for (const QString& f : Database::testsColumns())
        c << QStringLiteral("t.") + f;
    int n = 0;
    for (const JoinedColumn& j : joinedColumns())
        c << (shape.joined ? QStringLiteral("j%1.%2").arg(n++).arg(j.column) : QStringLiteral("NULL"));
    return c.join(QStringLiteral(", "));
}

QString joins(const Shape& shape) {
    QString s;
    if (!shape.joined)
        return s;
    int n = 0;
    for (const JoinedColumn& j : joinedColumns()) {
        s += QStringLiteral(" LEFT JOIN %1 j%2 ON j%2.TestID = t.id").arg(j.table).arg(n);
        ++n;
    }
    return s;
}

// A stretch of the list beside one test or between two: the tests after one (or from it) and
// before another (or up to it).
struct Window {
    std::optional<Key> after;
    bool afterInclusive = false;
    std::optional<Key> before;
    bool beforeInclusive = false;
};

// The list's condition, within a window. Deleted tests are left out by "DeleteFlag = FALSE", the
// condition of the list's own indexes. The test time has one bound on each side, the tighter of
// the list's and the window's: an engine seeks its index by one bound a side, and given two it
// may take the list's and walk every test up to the window. The pair then decides between tests
// of one minute.
void where(Builder& b, const Shape& s, const Window& w = {}) {
    const bool sqlite = isSqlite(s.engine);
    auto bound = [&](const char* op, const QVariant& list, const std::optional<Key>& key, bool greatest) {
        b.sql(QStringLiteral(" t.TestDTBegin %1 ").arg(QLatin1String(op)));
        if (!key) {
            b.value(list);
            return;
        }
        const QString fn = sqlite ? (greatest ? QStringLiteral("max") : QStringLiteral("min"))
                                  : (greatest ? QStringLiteral("GREATEST") : QStringLiteral("LEAST"));
        const QString open = sqlite ? QStringLiteral("") : QStringLiteral("CAST(");
        const QString close = sqlite ? QStringLiteral("") : QStringLiteral(" AS TIMESTAMP)");
        b.sql(fn + QStringLiteral("(") + open).value(list).sql(close + QStringLiteral(", ") + open).value(key->time);
        b.sql(close + QStringLiteral(")"));
    };
    b.sql(QStringLiteral(" WHERE t.DeleteFlag = FALSE AND"));
    bound(">=", s.from, w.after, true);
    b.sql(QStringLiteral(" AND"));
    bound("<=", s.to, w.before, false);
    if (s.stand)
        b.sql(QStringLiteral(" AND t.KalvexSerial = ")).value(*s.stand);
    if (s.ceiling >= 0)
        b.sql(QStringLiteral(" AND t.id <= ")).value(s.ceiling);
    auto pair = [&](const Key& k, const char* op) {
        b.sql(QStringLiteral(" AND (t.TestDTBegin, t.id) %1 (").arg(QLatin1String(op))).value(k.time);
        b.sql(QStringLiteral(", ")).value(k.id).sql(QStringLiteral(")"));
    };
    if (w.after)
        pair(*w.after, w.afterInclusive ? ">=" : ">");
    if (w.before)
        pair(*w.before, w.beforeInclusive ? "<=" : "<");
}

QString order(bool descending) {
    return descending ? QStringLiteral(" ORDER BY t.TestDTBegin DESC, t.id DESC")
                      : QStringLiteral(" ORDER BY t.TestDTBegin, t.id");
}

// --- Date-times as QLocale writes them ---------------------------------------------------

// One piece of a formatted date-time.
struct Piece {
    enum Kind { Text, Year4, Year2, Month, Day, Hour24, Hour12, Minute, Second, MonthName, DayName, AmPm } kind = Text;
    int width = 1;     // numbers: 2 = zero-padded to two digits
    QString text;      // Text
    QLocale::FormatType names = QLocale::LongFormat;
    int amPmCase = 0; // 1 upper, -1 lower, 0 as the locale writes it
};

Piece piece(Piece::Kind kind, int width, QLocale::FormatType names = QLocale::LongFormat) {
    Piece p;
    p.kind = kind;
    p.width = width;
    p.names = names;
    return p;
}

// QLocale's quoted text: 'text', with '' for a quote inside or outside.
QString quoted(const QString& format, qsizetype* i) {
    qsizetype& k = *i;
    ++k;
    if (k == format.size())
        return QString();
    if (format[k] == u'\'') {
        ++k;
        return QStringLiteral("'");
    }
    QString out;
    while (k < format.size()) {
        if (format[k] == u'\'') {
            if (k + 1 < format.size() && format[k + 1] == u'\'') {
                out += u'\'';
                k += 2;
            } else {
                break;
            }
        } else {
            out += format[k++];
        }
    }
    if (k < format.size())
        ++k;
    return out;
}

bool containsAmPm(const QString& format) {
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] == u'\'') {
            quoted(format, &i);
            continue;
        }
        if (format[i].toLower() == u'a')
            return true;
        ++i;
    }
    return false;
}

// The pieces of a format as QLocale reads it; false for a token SQL cannot write.
bool pieces(const QString& format, bool date, bool time, const QString& zero, std::vector<Piece>* out) {
    auto text = [out](const QString& t) {
        if (out->empty() || out->back().kind != Piece::Text)
            out->push_back(piece(Piece::Text, 1));
        out->back().text += t;
    };
    const bool twelve = containsAmPm(format);
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] == u'\'') {
            text(quoted(format, &i));
            continue;
        }
        const QChar c = format[i];
        int repeat = 1;
        while (i + repeat < format.size() && format[i + repeat] == c)
            ++repeat;
        bool used = false;
        if (date) {
            switch (c.unicode()) {
            case 'y':
                used = true;
                if (repeat >= 4) {
                    repeat = 4;
                    out->push_back(piece(Piece::Year4, 4));
                } else if (repeat >= 2) {
                    repeat = 2;
                    out->push_back(piece(Piece::Year2, 2));
                } else {
                    text(QStringLiteral("y"));
                }
                break;
            case 'M':
            case 'd': {
                used = true;
                repeat = std::min(repeat, 4);
                const bool month = c == u'M';
                if (repeat <= 2)
                    out->push_back(piece(month ? Piece::Month : Piece::Day, repeat));
                else
                    out->push_back(piece(month ? Piece::MonthName : Piece::DayName, 1,
                                         repeat == 3 ? QLocale::ShortFormat : QLocale::LongFormat));
                break;
            }
            default:
                break;
            }
        }
        if (!used && time) {
            switch (c.unicode()) {
            case 'h':
                used = true;
                repeat = std::min(repeat, 2);
                out->push_back(piece(twelve ? Piece::Hour12 : Piece::Hour24, repeat));
                break;
            case 'H':
                used = true;
                repeat = std::min(repeat, 2);
                out->push_back(piece(Piece::Hour24, repeat));
                break;
            case 'm':
                used = true;
                repeat = std::min(repeat, 2);
                out->push_back(piece(Piece::Minute, repeat));
                break;
            case 's':
                used = true;
                repeat = std::min(repeat, 2);
                out->push_back(piece(Piece::Second, repeat));
                break;
            case 'a':
            case 'A': {
                used = true;
                repeat = 1;
                if (i + 1 < format.size() && format[i + 1].toLower() == u'p')
                    ++repeat;
                Piece p = piece(Piece::AmPm, 1);
                if (c == u'A' && (repeat == 1 || format[i + 1] == u'P'))
                    p.amPmCase = 1;
                else if (c == u'a' && (repeat == 1 || format[i + 1] == u'p'))
                    p.amPmCase = -1;
                out->push_back(p);
                break;
            }
            case 'z':
                // A stored time has no milliseconds: zero, written in the locale's digits.
                used = true;
                repeat = repeat >= 3 ? 3 : 1;
                text(zero.repeated(repeat));
                break;
            case 't':
                return false;
            default:
                break;
            }
        }
        if (!used)
            text(QString(repeat, c));
        i += repeat;
    }
    return true;
}

// The locale's ten digits, when they are not ASCII's.
QStringList localeDigits(const QLocale& locale) {
    const QList<uint> zero = locale.zeroDigit().toUcs4();
    if (zero.size() != 1 || zero[0] == '0')
        return {};
    QStringList d;
    for (uint i = 0; i < 10; ++i) {
        const char32_t c = zero[0] + i;
        d << QString::fromUcs4(&c, 1);
    }
    return d;
}

// An expression's ASCII digits written in the locale's digits.
QString withDigits(const QString& expr, const QStringList& digits, Engine e) {
    if (digits.isEmpty())
        return expr;
    if (!isSqlite(e))
        return QStringLiteral("translate(%1, '0123456789', %2)").arg(expr, literal(digits.join(QString())));
    QString out = expr;
    for (int i = 0; i < 10; ++i)
        out = QStringLiteral("replace(%1, '%2', %3)").arg(out, QString::number(i), literal(digits[i]));
    return out;
}

// Names of months or days chosen by an SQL number (1 = January or Monday).
QString nameCase(const QString& number, const QStringList& names) {
    QString s = QStringLiteral("CASE ") + number;
    for (int i = 0; i < names.size(); ++i)
        s += QStringLiteral(" WHEN %1 THEN %2").arg(i + 1).arg(literal(names[i]));
    return s + QStringLiteral(" END");
}

QString sqliteField(const QString& col, const Piece& p) {
    auto part = [&](int from, int length) { return QStringLiteral("substr(%1, %2, %3)").arg(col).arg(from).arg(length); };
    auto number = [&](int from) { return QStringLiteral("CAST(%1 AS INTEGER)").arg(part(from, 2)); };
    switch (p.kind) {
    case Piece::Year4:
        return part(1, 4);
    case Piece::Year2:
        return part(3, 2);
    case Piece::Month:
        return p.width == 2 ? part(6, 2) : number(6);
    case Piece::Day:
        return p.width == 2 ? part(9, 2) : number(9);
    case Piece::Hour24:
        return p.width == 2 ? part(12, 2) : number(12);
    case Piece::Hour12: {
        const QString h = QStringLiteral("((%1 + 11) % 12 + 1)").arg(number(12));
        return p.width == 2 ? QStringLiteral("printf('%02d', ") + h + QStringLiteral(")") : h;
    }
    case Piece::Minute:
        return p.width == 2 ? part(15, 2) : number(15);
    case Piece::Second:
        return p.width == 2 ? part(18, 2) : number(18);
    default:
        return QString();
    }
}

// PostgreSQL's to_char pattern of a number piece.
QString pgPattern(const Piece& p) {
    const QString fill = p.width == 2 ? QString() : QStringLiteral("FM");
    switch (p.kind) {
    case Piece::Year4:
        return QStringLiteral("YYYY");
    case Piece::Year2:
        return QStringLiteral("YY");
    case Piece::Month:
        return fill + QStringLiteral("MM");
    case Piece::Day:
        return fill + QStringLiteral("DD");
    case Piece::Hour24:
        return fill + QStringLiteral("HH24");
    case Piece::Hour12:
        return fill + QStringLiteral("HH12");
    case Piece::Minute:
        return fill + QStringLiteral("MI");
    case Piece::Second:
        return fill + QStringLiteral("SS");
    default:
        return QString();
    }
}

bool isNumber(const Piece& p) {
    return p.kind >= Piece::Year4 && p.kind <= Piece::Second;
}

} // namespace

const std::vector<JoinedColumn>& joinedColumns() {
    static const std::vector<JoinedColumn> c = {
        {QStringLiteral("Category"), QStringLiteral("Verdicts"), QStringLiteral("Category")}};
    return c;
}

QStringList fields() {
    QStringList f = Database::testsColumns();
    for (const JoinedColumn& j : joinedColumns())
        f << j.name;
    return f;
}

Statement newest() {
    return {QStringLiteral("SELECT max(id) FROM Tests"), {}};
}



namespace {
// Tests of the list's range (any id) between two times: the condition of a pure range of the
// list's indexes, which an engine counts without looking at each entry's values.
struct Span {
    const char* lowOp;
    QVariant low;
    const char* highOp;
    QVariant high;
};
void span(Builder& b, const Shape& s, const Span& p) {
    b.sql(QStringLiteral(" WHERE t.DeleteFlag = FALSE AND t.TestDTBegin %1 ").arg(QLatin1String(p.lowOp))).value(p.low);
    b.sql(QStringLiteral(" AND t.TestDTBegin %1 ").arg(QLatin1String(p.highOp))).value(p.high);
    if (s.stand)
        b.sql(QStringLiteral(" AND t.KalvexSerial = ")).value(*s.stand);
}

// The tests of a span, less those stored after the list was opened (a few ids past the
// ceiling): two cheap counts in place of one that compares every entry with the ceiling.
void countSpan(Builder& b, const Shape& s, const Span& p) {
    b.sql(QStringLiteral("(SELECT count(*) FROM Tests t"));
    span(b, s, p);
    b.sql(QStringLiteral(")"));
    if (s.ceiling < 0)
        return;
    // Read by id, never by a walk of the list's index: SQLite is told so; PostgreSQL reads the
    // ids first (a bounded range of them, which its planner takes by the key also before it has
    // statistics of the table), behind a fence its planner does not look through.
    if (isSqlite(s.engine)) {
        b.sql(QStringLiteral(" - (SELECT count(*) FROM Tests t NOT INDEXED"));
        span(b, s, p);
        b.sql(QStringLiteral(" AND t.id > ")).value(s.ceiling).sql(QStringLiteral(")"));
    } else {
        b.sql(QStringLiteral(" - (SELECT count(*) FROM (SELECT t.TestDTBegin, t.KalvexSerial, t.DeleteFlag FROM "
                             "Tests t WHERE t.id > "))
            .value(s.ceiling)
            .sql(QStringLiteral(" AND t.id <= %1 OFFSET 0) t").arg(std::numeric_limits<qint32>::max()));
        span(b, s, p);
        b.sql(QStringLiteral(")"));
    }
}

// The tests of the list on one side of a test: those of other minutes, and those of its own
// minute on that side.
Statement countBeside(const Shape& s, const Key& k, bool before) {
    Builder b;
    b.sql(QStringLiteral("SELECT "));
    countSpan(b, s, before ? Span{">=", s.from, "<", k.time} : Span{">", k.time, "<=", s.to});
    b.sql(QStringLiteral(" + (SELECT count(*) FROM Tests t"));
    where(b, s);
    b.sql(QStringLiteral(" AND t.TestDTBegin = ")).value(k.time);
    b.sql(before ? QStringLiteral(" AND t.id < ") : QStringLiteral(" AND t.id >= ")).value(k.id);
    b.sql(QStringLiteral(")"));
    return b.done();
}
} // namespace

Statement count(const Shape& s) {
    Builder b;
    b.sql(QStringLiteral("SELECT "));
    countSpan(b, s, {">=", s.from, "<=", s.to});
    return b.done();
}

Statement countBefore(const Shape& s, const Key& k) {
    return countBeside(s, k, true);
}

Statement countFrom(const Shape& s, const Key& k) {
    return countBeside(s, k, false);
}

Statement listed(const Shape& s, qint64 id) {
    Builder b;
    b.sql(QStringLiteral("SELECT t.TestDTBegin, t.id FROM Tests t"));
    where(b, s);
    b.sql(QStringLiteral(" AND t.id = ")).value(id);
    return b.done();
}

Statement rows(const Shape& s, int limit, int offset, bool descending) {
    Builder b;
    b.sql(QStringLiteral("SELECT %1 FROM Tests t%2").arg(selectList(s), joins(s)));
    where(b, s);
    b.sql(order(descending) + QStringLiteral(" LIMIT %1 OFFSET %2").arg(limit).arg(offset));
    return b.done();
}

Statement rowsFrom(const Shape& s, const Key& k, bool inclusive, int limit, bool descending) {
    Builder b;
    b.sql(QStringLiteral("SELECT %1 FROM Tests t%2").arg(selectList(s), joins(s)));
    Window w;
    (descending ? w.before : w.after) = k;
    (descending ? w.beforeInclusive : w.afterInclusive) = inclusive;
    where(b, s, w);
    b.sql(order(descending) + QStringLiteral(" LIMIT %1").arg(limit));
    return b.done();
}

QString dateTimeText(const QString& col, const QString& format, bool date, bool time, Engine e,
                     const QLocale& locale) {
    std::vector<Piece> ps;
    if (!pieces(format, date, time, locale.zeroDigit(), &ps))
        return QString();
    const QStringList digits = localeDigits(locale);
    const bool sqlite = isSqlite(e);
    QStringList parts;
    QString pattern; // PostgreSQL: numbers and texts between them, for one to_char
    auto flush = [&] {
        if (!pattern.isEmpty())
            parts << withDigits(QStringLiteral("to_char(%1, %2)").arg(col, literal(pattern)), digits, e);
        pattern.clear();
    };
    for (const Piece& p : ps) {
        if (isNumber(p)) {
            if (sqlite)
                parts << withDigits(sqliteField(col, p), digits, e);
            else
                pattern += pgPattern(p);
            continue;
        }
        if (p.kind == Piece::Text) {
            // Between numbers, PostgreSQL's texts go into the same to_char, quoted; the locale's
            // digits are put in afterwards, so a text with digits of its own stands apart.
            if (!sqlite && !pattern.isEmpty() && !p.text.contains(QRegularExpression(QStringLiteral("[0-9]")))) {
                QString q = p.text;
                q.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
                pattern += QLatin1Char('"') + q + QLatin1Char('"');
            } else {
                flush();
                parts << literal(p.text);
            }
            continue;
        }
        flush();
        if (p.kind == Piece::MonthName || p.kind == Piece::DayName) {
            QStringList names;
            const bool month = p.kind == Piece::MonthName;
            for (int i = 1; i <= (month ? 12 : 7); ++i)
                names << (month ? locale.monthName(i, p.names) : locale.dayName(i, p.names));
            QString number;
            if (month)
                number = sqlite ? QStringLiteral("CAST(substr(%1, 6, 2) AS INTEGER)").arg(col)
                                : QStringLiteral("CAST(extract(month FROM %1) AS INTEGER)").arg(col);
            else // 1 = Monday, as QLocale counts
                number = sqlite ? QStringLiteral("((CAST(strftime('%w', substr(%1, 1, 10)) AS INTEGER) + 6) % 7 + 1)").arg(col)
                                : QStringLiteral("CAST(extract(isodow FROM %1) AS INTEGER)").arg(col);
            parts << nameCase(number, names);
        } else if (p.kind == Piece::AmPm) {
            auto cased = [&](QString t) { return p.amPmCase > 0 ? t.toUpper() : p.amPmCase < 0 ? t.toLower() : t; };
            const QString hour = sqlite ? QStringLiteral("CAST(substr(%1, 12, 2) AS INTEGER)").arg(col)
                                        : QStringLiteral("extract(hour FROM %1)").arg(col);
            parts << QStringLiteral("CASE WHEN %1 < 12 THEN %2 ELSE %3 END")
                         .arg(hour, literal(cased(locale.amText())), literal(cased(locale.pmText())));
        }
    }
    flush();
    if (parts.isEmpty())
        return QStringLiteral("''");
    return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(" || ")));
}

QStringList caselessRuns(const QString& pattern) {
    QStringList runs;
    QString run;
    for (const QChar c : pattern) {
        // Digits, punctuation and blanks: nothing folds into them, they fold into nothing else.
        const bool caseless = c.unicode() < 0x80 && !c.isLetter();
        if (caseless) {
            run += c;
        } else if (!run.isEmpty()) {
            runs << run;
            run.clear();
        }
    }
    if (!run.isEmpty())
        runs << run;
    return runs;
}

namespace {

// A field's text as the list shows it, as an SQL expression over the list's columns.
QString fieldText(const Match& m, const Shape& s) {
    const Engine e = s.engine;
    const int joined = [&] {
        for (size_t i = 0; i < joinedColumns().size(); ++i)
            if (joinedColumns()[i].name.compare(m.field, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    }();
    if (joined >= 0 && !s.joined)
        return QStringLiteral("''");
    if (joined >= 0)
        return QStringLiteral("COALESCE(CAST(j%1.%2 AS TEXT), '')").arg(joined).arg(joinedColumns()[size_t(joined)].column);
    if (m.field.compare(QLatin1String("StCarType"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("(CASE WHEN COALESCE(t.CarType, 0) = 0 THEN 'легковой' ELSE 'грузовой' END)");
    QString column;
    for (const QString& c : Database::testsColumns())
        if (c.compare(m.field, Qt::CaseInsensitive) == 0)
            column = QStringLiteral("t.") + c;
    if (column.isEmpty())
        return QString();
    for (const QString& d : Database::testsDateColumns())
        if (d.compare(m.field, Qt::CaseInsensitive) == 0) {
            QString text;
            if (m.display) {
                // As the grid writes it: the short date, a blank, the long time without its zone.
                QString timeFormat = m.locale.timeFormat(QLocale::LongFormat);
                timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b\\s*")));
                const QString dateText =
                    dateTimeText(column, m.locale.dateFormat(QLocale::ShortFormat), true, false, e, m.locale);
                const QString timeText = dateTimeText(column, timeFormat.trimmed(), false, true, e, m.locale);
                if (dateText.isEmpty() || timeText.isEmpty())
                    return QString();
                text = QStringLiteral("%1 || ' ' || %2").arg(dateText, timeText);
            } else {
                text = dateTimeText(column, QStringLiteral("dd.MM.yyyy HH:mm:ss"), true, true, e, QLocale::c());
            }
            return QStringLiteral("COALESCE(%1, '')").arg(text);
        }
    return QStringLiteral("COALESCE(CAST(%1 AS TEXT), '')").arg(column);
}

} // namespace

namespace {

// The find's conditions on a field's text (SQL expression text), each after " AND ".
void matchConditions(Builder& b, const QString& text, const Match& m, Engine e, const QString& fold) {
    const QString contains = isSqlite(e) ? QStringLiteral("instr(%1, %2) > 0") : QStringLiteral("strpos(%1, %2) > 0");
    const QStringList runs = caselessRuns(m.pattern);
    // A pattern without letters matches the same in any letter case.
    const bool exact = m.caseSensitive || (runs.size() == 1 && runs[0] == m.pattern);
    if (!exact)
        for (const QString& run : runs) {
            b.sql(QStringLiteral(" AND "));
            const QStringList halves = contains.arg(text, QStringLiteral("\x01")).split(QChar(1));
            b.sql(halves[0]).value(run).sql(halves[1]);
        }
    const QString field = exact ? text : fold.arg(text);
    // The pattern is folded by the same engine, so both sides fold alike.
    auto pattern = [&](Builder& bb) {
        if (exact) {
            bb.value(m.pattern);
        } else {
            const QStringList halves = fold.arg(QStringLiteral("\x01")).split(QChar(1));
            bb.sql(halves[0]).value(m.pattern).sql(halves[1]);
        }
    };
    b.sql(QStringLiteral(" AND "));
    switch (m.kind) {
    case Match::Kind::Whole:
        b.sql(field + QStringLiteral(" = "));
        pattern(b);
        break;
    case Match::Kind::Start:
        b.sql(QStringLiteral("substr(%1, 1, length(").arg(field));
        pattern(b);
        b.sql(QStringLiteral(")) = "));
        pattern(b);
        break;
    case Match::Kind::AnyPart: {
        const QStringList halves = contains.arg(field, QStringLiteral("\x01")).split(QChar(1));
        b.sql(halves[0]);
        pattern(b);
        b.sql(halves[1]);
        break;
    }
    }
}

// Where a find looks, as a window of the list.
Window window(const Bounds& bounds, Direction d) {
    const bool down = d == Direction::Down;
    Window w;
    (down ? w.after : w.before) = bounds.from;
    (down ? w.afterInclusive : w.beforeInclusive) = bounds.fromInclusive;
    (down ? w.before : w.after) = bounds.until;
    (down ? w.beforeInclusive : w.afterInclusive) = bounds.untilInclusive;
    return w;
}

// The column of Tests the text index holds that a find looks in, or empty.
QString textColumn(const Shape& s, const Match& m) {
    if (!s.textIndexed)
        return QString();
    for (const QString& c : {QStringLiteral("CarNumber"), QStringLiteral("VIN")})
        if (c.compare(m.field, Qt::CaseInsensitive) == 0)
            return c;
    return QString();
}

// The condition that a column holds each text, as the text index looks it up: GLOB on SQLite's
// full-text table, LIKE for PostgreSQL's trigram index, each text's wildcards taken literally.
void holding(Builder& b, const QString& column, const QStringList& texts, bool glob) {
    for (int i = 0; i < texts.size(); ++i) {
        QString t;
        for (const QChar c : texts[i]) {
            if (glob)
                t += c == u'*' || c == u'?' || c == u'[' ? QStringLiteral("[%1]").arg(c) : QString(c);
            else
                t += c == u'\\' || c == u'%' || c == u'_' ? QStringLiteral("\\%1").arg(c) : QString(c);
        }
        const QLatin1Char any(glob ? '*' : '%');
        b.sql(QStringLiteral("%1%2 %3 ").arg(i ? QStringLiteral(" AND ") : QString(), column,
                                             glob ? QStringLiteral("GLOB") : QStringLiteral("LIKE")))
            .value(any + t + any);
    }
}

} // namespace

Statement find(const Shape& s, const Match& m, const Bounds& bounds, Direction d, const QString& fold) {
    const QString text = fieldText(m, s);
    if (text.isEmpty() || m.pattern.isEmpty())
        return {};
    Builder b;
    // A joined table is read only for a find in its column.
    const bool inJoined = std::any_of(joinedColumns().begin(), joinedColumns().end(), [&](const JoinedColumn& j) {
        return j.name.compare(m.field, Qt::CaseInsensitive) == 0;
    });
    b.sql(QStringLiteral("SELECT t.TestDTBegin, t.id FROM Tests t%1").arg(inJoined ? joins(s) : QString()));
    where(b, s, window(bounds, d));
    matchConditions(b, text, m, s.engine, fold);
    b.sql(order(d == Direction::Up) + QStringLiteral(" LIMIT 1"));
    return b.done();
}

QStringList textsFound(const Shape& s, const Match& m) {
    if (textColumn(s, m).isEmpty() || m.pattern.isEmpty())
        return {};
    // A run of three characters is the least an index of trigrams can look up.
    auto long3 = [](const QString& t) { return t.toUcs4().size() >= 3; };
    QStringList texts;
    if (m.caseSensitive) {
        if (long3(m.pattern))
            texts << m.pattern;
        return texts;
    }
    for (const QString& run : caselessRuns(m.pattern))
        if (long3(run))
            texts << run;
    return texts;
}

Statement findNear(const Shape& s, const Match& m, const Bounds& bounds, Direction d, const QString& fold, int rows) {
    if (textsFound(s, m).isEmpty())
        return {};
    Builder b;
    b.sql(QStringLiteral("SELECT t.TestDTBegin, t.id FROM (SELECT t.TestDTBegin, t.id, t.CarNumber, t.VIN FROM Tests t"));
    where(b, s, window(bounds, d));
    b.sql(order(d == Direction::Up) + QStringLiteral(" LIMIT %1) t WHERE 1 = 1").arg(rows));
    matchConditions(b, fieldText(m, s), m, s.engine, fold);
    b.sql(order(d == Direction::Up) + QStringLiteral(" LIMIT 1"));
    return b.done();
}

Statement findIndexed(const Shape& s, const Match& m, const Bounds& bounds, Direction d, const QString& fold) {
    const QStringList texts = textsFound(s, m);
    if (texts.isEmpty())
        return {};
    const QString column = textColumn(s, m);
    const bool up = d == Direction::Up;
    Builder b;
    if (isSqlite(s.engine)) {
        // The tests the full-text table names (GLOB is what it looks up by its trigrams), each
        // read by its id, no index of the list's order driving the read, then sorted.
        b.sql(QStringLiteral("SELECT t.TestDTBegin, t.id FROM Tests t NOT INDEXED"));
        where(b, s, window(bounds, d));
        b.sql(QStringLiteral(" AND t.id IN (SELECT rowid FROM TestsText WHERE "));
        holding(b, column, texts, true);
        b.sql(QStringLiteral(")"));
        matchConditions(b, fieldText(m, s), m, s.engine, fold);
        b.sql(order(up) + QStringLiteral(" LIMIT 1"));
        return b.done();
    }
    // The tests the trigram index names (LIKE is what it looks up), taken first whatever the
    // planner knows of the table (a table never analysed looks to it as if a range were cheaper),
    // then each read by its id; the order is of expressions no index gives, so that they are
    // sorted rather than the list walked in its order in the hope of meeting one of them soon.
    b.sql(QStringLiteral("WITH hit AS MATERIALIZED (SELECT id FROM Tests WHERE "));
    holding(b, column, texts, false);
    b.sql(QStringLiteral(") SELECT t.TestDTBegin, t.id FROM Tests t"));
    where(b, s, window(bounds, d));
    b.sql(QStringLiteral(" AND t.id IN (SELECT id FROM hit)"));
    matchConditions(b, fieldText(m, s), m, s.engine, fold);
    const QString dir = up ? QStringLiteral(" DESC") : QString();
    b.sql(QStringLiteral(" ORDER BY t.TestDTBegin + interval '0 s'%1, t.id + 0%1 LIMIT 1").arg(dir));
    return b.done();
}

namespace {

void foldText(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const unsigned char* t = sqlite3_value_text(argv[0]);
    if (!t) {
        sqlite3_result_null(ctx);
        return;
    }
    const QByteArray folded =
        QString::fromUtf8(reinterpret_cast<const char*>(t), sqlite3_value_bytes(argv[0])).toCaseFolded().toUtf8();
    sqlite3_result_text(ctx, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}

} // namespace

bool registerFold(const QVariant& handle) {
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3* db = *static_cast<sqlite3* const*>(handle.constData());
    return db && sqlite3_create_function_v2(db, SqliteFold, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            foldText, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace TestsListSql
