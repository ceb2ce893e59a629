<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>BusinessAccessService</name>
    <message>
        <source>Неизвестное действие</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Открывать смену можно только на главном терминале</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Общая смена уже открыта</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Закрывать смену можно только на главном терминале</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Проводить фискальные транзакции можно только на главном терминале</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Общая смена еще не открыта</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нельзя провести транзакцию раньше открытия смены</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Смена превысила 24 часа. Транзакция невозможна.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Личная смена уже открыта</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Личная смена еще не открыта</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Заказ частично оплачен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>В заказе чек ожидает подтверждения</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Смена закрыта</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Невалидный заказ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Заказ оплачен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Сначала удалите позиции из заказа</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Предчек распечатан</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>В заказе чек ожидает коррекции</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>есть заблокированные товары</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>есть товары не прошедшие проверку</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>есть товары ожидающие проверку</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>неизвестный статус</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Заказ уже оплачен!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Маркировка не прошла проверку: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Данный клиент зарегистрирован.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Данный номер телефона занят.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Данный email занят.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Данный номер карты занят.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Скидка отсутствует</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Невалидная позиция</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Позиция в работе, нужно указать причину</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Срок действия скидки истек</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DesktopSerialPort</name>
    <message>
        <source>Нет ошибок</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Устройство не найдено</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Нет прав</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка при открытии порта</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка записи</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка чтения</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ресурс не найден</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неподдерживаемая операция</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Время вышло</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неудалось открыть порт</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестная ошибка</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Ошибка</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неудалось привести базу данных в актуальное состояние</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неудалось обратиться к базе данных. Возможно нужно запустить программу от имени Администратора</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестная ошибка</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка подключения к базе данных</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Синтаксическая ошибка SQL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка транзакции</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестная ошибка базы данных</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cервер отказал в подключении</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cервер преждевременно разорвал соединение</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Имя хоста не найдено</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Время ожидания подключения к серверу истекло</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запрос был отменен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось установить связь по протоколу SSL/TLS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Соединение было прервано из-за отключения от сети</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запрос в настоящее время запрещен из-за политики платформы</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Слишком много перенаправлений</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>При отслеживании перенаправлений API сетевого доступа обнаружил перенаправление с зашифрованного протокола (https) на незашифрованный (http)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>В подключении к прокси-серверу было отказано</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Прокси-сервер преждевременно разорвал соединение</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Имя прокси-сервера не было найдено</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Время ожидания подключения к прокси-серверу истекло,</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Прокси-сервер требует аутентификации для выполнения запроса</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестная ошибка прокси</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Требуется авторизация</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запрошенная операция с удаленным контентом запрещена</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Контент не был найден на сервере</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Требуется аутентификация</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запрос не удалось отправить повторно</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запрос не удалось выполнить из-за конфликта с текущим состоянием ресурса.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>запрошенный ресурс больше не доступен на сервере</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестная ошибка запроса</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестный протокол</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Операция невалидна на уровне протокола (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка протокола</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Внутрення ошибка сервера</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Сервер не поддерживает функциональность, необходимую для выполнения запроса.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>В данный момент сервер не может обработать запрос.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестная ошибка сервера</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестный тип данных от сервера</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неудалось разобрать ответ от сервера</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестная ошибка сети</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Требуется uuid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Запрос на регистрацию уже отправлен</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Терминал с таким uuid уже зарегистрирован в системе</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>X-App требуется в заголовке</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>X-Version-Name требуется в заголовке</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>X-Version-Code требуется в заголовке</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Версия программы устарела, обновите программу</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Не удалось найти строку</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Смена открыта больше чем 24 часа</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ККТ не выбран</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ошибка ККТ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Неизвестная бизнес ошибка</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QSQLiteResult</name>
    <message>
        <source>Unable to execute statement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to fetch row</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No query</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parameter count mismatch</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UserAccessService</name>
    <message>
        <source>Доступ не определен</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
