<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>HLAbout</name>
    <message>
        <source>Version</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Лицензия</translation>
    </message>
    <message>
        <source>Feedback</source>
        <translation>Обратная связь</translation>
    </message>
    <message>
        <source>Developer's website</source>
        <translation>Сайт разработчика</translation>
    </message>
</context>
<context>
    <name>HLCalendarPopup</name>
    <message>
        <source>Last 7 days</source>
        <translation>Последние 7 дней</translation>
    </message>
    <message>
        <source>Last 14 days</source>
        <translation>Последние 14 дней</translation>
    </message>
    <message>
        <source>Last 30 days</source>
        <translation>Последние 30 дней</translation>
    </message>
    <message>
        <source>Last 12 month</source>
        <translation>Последние 12 месяцев</translation>
    </message>
    <message>
        <source>Arbitrary range</source>
        <translation>Произвольный период</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Применить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>HLPopup</name>
    <message>
        <source>First button</source>
        <translation>Первая кнопка</translation>
    </message>
    <message>
        <source>Second button</source>
        <translation>Вторая кнопка</translation>
    </message>
</context>
<context>
    <name>HLTableView</name>
    <message>
        <source>No data available</source>
        <translation>Нет данных</translation>
    </message>
</context>
<context>
    <name>HLTableViewPagination</name>
    <message>
        <source>Number:</source>
        <translation>Количество:</translation>
    </message>
    <message>
        <source>Page</source>
        <translation>Страница</translation>
    </message>
    <message>
        <source>%1 - %2 from %3</source>
        <translation>%1 - %2 из %3</translation>
    </message>
    <message>
        <source>%1 from %2 page.</source>
        <translation>%1 из %2 стр.</translation>
    </message>
</context>
<context>
    <name>HLTreeView</name>
    <message>
        <source>No data available</source>
        <translation>Нет данных</translation>
    </message>
</context>
</TS>
