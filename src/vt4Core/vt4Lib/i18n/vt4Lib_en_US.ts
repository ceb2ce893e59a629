<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>AppCore</name>
    <message>
        <source>Внутренняя ошибка</source>
        <translation>Internal error</translation>
    </message>
    <message>
        <source>Сервер не доступен</source>
        <translation>Server unavailable</translation>
    </message>
    <message>
        <source>Попробуйте в другой раз</source>
        <translation>Try again later</translation>
    </message>
</context>
<context>
    <name>AppEnv</name>
    <message>
        <source>Внутренняя ошибка</source>
        <translation>Internal error</translation>
    </message>
</context>
<context>
    <name>BackSyncDBService</name>
    <message>
        <source>Неправильно установлено время!</source>
        <translation>The clock is set wrong!</translation>
    </message>
    <message>
        <source>Действительное время: %1. На устройстве: %2</source>
        <translation>Actual time: %1. On the device: %2</translation>
    </message>
    <message>
        <source>Не удалось синхронизировать данные: %1 
 %2</source>
        <translation>Could not synchronise data: %1 
 %2</translation>
    </message>
    <message>
        <source>Не удалось синхронизировать http-данные: %1 
 %2</source>
        <translation>Could not synchronise http data: %1 
 %2</translation>
    </message>
</context>
<context>
    <name>BusinessAccessService</name>
    <message>
        <source>Неизвестное действие</source>
        <translation>Unknown action</translation>
    </message>
    <message>
        <source>Открывать смену можно только на главном терминале</source>
        <translation>A shift can only be opened on the main terminal</translation>
    </message>
    <message>
        <source>Общая смена уже открыта</source>
        <translation>The general shift is already open</translation>
    </message>
    <message>
        <source>Закрывать смену можно только на главном терминале</source>
        <translation>A shift can only be closed on the main terminal</translation>
    </message>
    <message>
        <source>Проводить фискальные транзакции можно только на главном терминале</source>
        <translation>Fiscal transactions can only be made on the main terminal</translation>
    </message>
    <message>
        <source>Общая смена еще не открыта</source>
        <translation>The general shift is not open yet</translation>
    </message>
    <message>
        <source>Нельзя провести транзакцию раньше открытия смены</source>
        <translation>A transaction cannot be made before the shift opens</translation>
    </message>
    <message>
        <source>Смена превысила 24 часа. Транзакция невозможна.</source>
        <translation>The shift has lasted over 24 hours. The transaction is not possible.</translation>
    </message>
    <message>
        <source>Личная смена уже открыта</source>
        <translation>The personal shift is already open</translation>
    </message>
    <message>
        <source>Личная смена еще не открыта</source>
        <translation>The personal shift is not open yet</translation>
    </message>
    <message>
        <source>Заказ частично оплачен</source>
        <translation>The order is partly paid</translation>
    </message>
    <message>
        <source>В заказе чек ожидает подтверждения</source>
        <translation>A receipt in the order awaits confirmation</translation>
    </message>
    <message>
        <source>Смена закрыта</source>
        <translation>The shift is closed</translation>
    </message>
    <message>
        <source>Невалидный заказ</source>
        <translation>Invalid order</translation>
    </message>
    <message>
        <source>Заказ оплачен</source>
        <translation>The order is paid</translation>
    </message>
    <message>
        <source>Сначала удалите позиции из заказа</source>
        <translation>Remove the items from the order first</translation>
    </message>
    <message>
        <source>Предчек распечатан</source>
        <translation>The pre-receipt has been printed</translation>
    </message>
    <message>
        <source>В заказе чек ожидает коррекции</source>
        <translation>A receipt in the order awaits correction</translation>
    </message>
    <message>
        <source>есть заблокированные товары</source>
        <translation>there are blocked goods</translation>
    </message>
    <message>
        <source>есть товары не прошедшие проверку</source>
        <translation>there are goods that failed the check</translation>
    </message>
    <message>
        <source>есть товары ожидающие проверку</source>
        <translation>there are goods awaiting the check</translation>
    </message>
    <message>
        <source>неизвестный статус</source>
        <translation>unknown status</translation>
    </message>
    <message>
        <source>Заказ уже оплачен!</source>
        <translation>The order is already paid!</translation>
    </message>
    <message>
        <source>Маркировка не прошла проверку: </source>
        <translation>The marking failed the check: </translation>
    </message>
    <message>
        <source>Данный клиент зарегистрирован.
</source>
        <translation>This client is already registered.
</translation>
    </message>
    <message>
        <source>Данный номер телефона занят.
</source>
        <translation>This phone number is taken.
</translation>
    </message>
    <message>
        <source>Данный email занят.
</source>
        <translation>This email is taken.
</translation>
    </message>
    <message>
        <source>Данный номер карты занят.
</source>
        <translation>This card number is taken.
</translation>
    </message>
    <message>
        <source>Скидка отсутствует</source>
        <translation>No discount</translation>
    </message>
    <message>
        <source>Невалидная позиция</source>
        <translation>Invalid item</translation>
    </message>
    <message>
        <source>Позиция в работе, нужно указать причину</source>
        <translation>The item is in progress, a reason is required</translation>
    </message>
    <message>
        <source>Срок действия скидки истек</source>
        <translation>The discount has expired</translation>
    </message>
    <message>
        <source>Не оплачены чеки в заказах: </source>
        <translation>Unpaid receipts in orders: </translation>
    </message>
    <message>
        <source>Не закрыты заказы: </source>
        <translation>Orders not closed: </translation>
    </message>
</context>
<context>
    <name>CrashDumpService</name>
    <message>
        <source>Программа неожиданно завершилась</source>
        <translation>The program ended unexpectedly</translation>
    </message>
    <message>
        <source>Отправить информацию о сбое?</source>
        <translation>Send the crash information?</translation>
    </message>
    <message>
        <source>Лог падения отправлен</source>
        <translation>The crash log has been sent</translation>
    </message>
</context>
<context>
    <name>DeviceTyped</name>
    <message>
        <source>Неизвестное устройство</source>
        <translation>Unknown device</translation>
    </message>
    <message>
        <source>Ккт</source>
        <translation>Fiscal register</translation>
    </message>
    <message>
        <source>Принтер</source>
        <translation>Printer</translation>
    </message>
    <message>
        <source>Весы</source>
        <translation>Scales</translation>
    </message>
    <message>
        <source>Эквайринг</source>
        <translation>Card terminal</translation>
    </message>
</context>
<context>
    <name>EntitiesUpdater</name>
    <message>
        <source>Не удалось записать изменения</source>
        <translation>Could not write the changes</translation>
    </message>
</context>
<context>
    <name>LogService</name>
    <message>
        <source>Не удалось отправить логи: %1</source>
        <translation>Could not send the logs: %1</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Ошибка</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Неудалось привести базу данных в актуальное состояние</source>
        <translation>Could not bring the database up to date</translation>
    </message>
    <message>
        <source>Неудалось обратиться к базе данных. Возможно нужно запустить программу от имени Администратора</source>
        <translation>Could not access the database. The program may need to run as Administrator</translation>
    </message>
    <message>
        <source>Ошибка подключения к базе данных</source>
        <translation>Database connection error</translation>
    </message>
    <message>
        <source>Синтаксическая ошибка SQL</source>
        <translation>SQL syntax error</translation>
    </message>
    <message>
        <source>Ошибка транзакции</source>
        <translation>Transaction error</translation>
    </message>
    <message>
        <source>Неизвестная ошибка базы данных</source>
        <translation>Unknown database error</translation>
    </message>
    <message>
        <source>Требуется uuid</source>
        <translation>A uuid is required</translation>
    </message>
    <message>
        <source>Запрос на регистрацию уже отправлен</source>
        <translation>The registration request has already been sent</translation>
    </message>
    <message>
        <source>Терминал с таким uuid уже зарегистрирован в системе</source>
        <translation>A terminal with this uuid is already registered</translation>
    </message>
    <message>
        <source>X-App требуется в заголовке</source>
        <translation>X-App is required in the header</translation>
    </message>
    <message>
        <source>X-Version-Name требуется в заголовке</source>
        <translation>X-Version-Name is required in the header</translation>
    </message>
    <message>
        <source>X-Version-Code требуется в заголовке</source>
        <translation>X-Version-Code is required in the header</translation>
    </message>
    <message>
        <source>Версия программы устарела, обновите программу</source>
        <translation>The program version is outdated, update the program</translation>
    </message>
    <message>
        <source>Не удалось найти строку</source>
        <translation>Could not find the row</translation>
    </message>
    <message>
        <source>Смена открыта больше чем 24 часа</source>
        <translation>The shift has been open for more than 24 hours</translation>
    </message>
    <message>
        <source>ККТ не выбран</source>
        <translation>No fiscal register selected</translation>
    </message>
    <message>
        <source>Ошибка ККТ</source>
        <translation>Fiscal register error</translation>
    </message>
    <message>
        <source>Неизвестная бизнес ошибка</source>
        <translation>Unknown business error</translation>
    </message>
    <message>
        <source>Неизвестное действие</source>
        <translation>Unknown action</translation>
    </message>
    <message>
        <source>Некорректный домен</source>
        <translation>Invalid domain</translation>
    </message>
    <message>
        <source>Домен может содержать только латинские буквы, цифры и дефис, не длиннее 63 символов</source>
        <translation>A domain may contain only Latin letters, digits and hyphens, at most 63 characters</translation>
    </message>
    <message>
        <source>Не удалось подключиться к серверу.</source>
        <translation>Could not connect to the server.</translation>
    </message>
    <message>
        <source>Работа в режиме онлайн невозможна.</source>
        <translation>Working online is not possible.</translation>
    </message>
    <message>
        <source>Запрос на регистрацию отправлен</source>
        <translation>The registration request has been sent</translation>
    </message>
    <message>
        <source>Терминал хранит данные точки «%1»</source>
        <translation>The terminal holds the data of the point «%1»</translation>
    </message>
    <message>
        <source>Вход в «%1» возможен только после их удаления</source>
        <translation>Signing in to «%1» is possible only once they are deleted</translation>
    </message>
    <message>
        <source>Проверте настройки сети!</source>
        <translation>Check the network settings!</translation>
    </message>
    <message>
        <source>Демонстрационный режим доступен только на пустой базе</source>
        <translation>Demonstration mode is available only on an empty database</translation>
    </message>
    <message>
        <source>Не удалось сохранить бронирование</source>
        <translation>Could not save the booking</translation>
    </message>
    <message>
        <source>Не найдено бронирование</source>
        <translation>Booking not found</translation>
    </message>
    <message>
        <source>Не найден заказ</source>
        <translation>Order not found</translation>
    </message>
    <message>
        <source>Нет связи с облаком</source>
        <translation>No connection to the cloud</translation>
    </message>
    <message>
        <source>Не удалось удалить бронирование</source>
        <translation>Could not delete the booking</translation>
    </message>
    <message>
        <source>Заказ уже открыт</source>
        <translation>The order is already open</translation>
    </message>
    <message>
        <source>Не удалось подтвердить бронирование</source>
        <translation>Could not confirm the booking</translation>
    </message>
    <message>
        <source>Общая смена еще не открыта</source>
        <translation>The general shift is not open yet</translation>
    </message>
    <message>
        <source>Заказ не найден</source>
        <translation>Order not found</translation>
    </message>
    <message>
        <source>Невозможно изменить заказ</source>
        <translation>The order cannot be changed</translation>
    </message>
    <message>
        <source>Невозможно очистить заказ</source>
        <translation>The order cannot be cleared</translation>
    </message>
    <message>
        <source>Невозможно создать!</source>
        <translation>Cannot create!</translation>
    </message>
    <message>
        <source>Неудалось найти заказ</source>
        <translation>Could not find the order</translation>
    </message>
    <message>
        <source>Невозможно удалить заказ!</source>
        <translation>The order cannot be deleted!</translation>
    </message>
    <message>
        <source>Заказ не найден!</source>
        <translation>Order not found!</translation>
    </message>
    <message>
        <source>Невозможно создать</source>
        <translation>Cannot create</translation>
    </message>
    <message>
        <source>Клиент не найден</source>
        <translation>Client not found</translation>
    </message>
    <message>
        <source>Некоректный срок годности после открытия</source>
        <translation>Invalid shelf life after opening</translation>
    </message>
    <message>
        <source>Неудалось найти кран</source>
        <translation>Could not find the tap</translation>
    </message>
    <message>
        <source>Неудалось найти кег</source>
        <translation>Could not find the keg</translation>
    </message>
    <message>
        <source>Кег уже присоединина к крану %1</source>
        <translation>The keg is already attached to tap %1</translation>
    </message>
    <message>
        <source>Некорректный объём кеги</source>
        <translation>Invalid keg volume</translation>
    </message>
    <message>
        <source>Кран не найден</source>
        <translation>Tap not found</translation>
    </message>
    <message>
        <source>Номенклатура не найден</source>
        <translation>Item not found</translation>
    </message>
    <message>
        <source>Номенклатура не является кегой</source>
        <translation>The item is not a keg</translation>
    </message>
    <message>
        <source>Не удалось найти кегу</source>
        <translation>Could not find the keg</translation>
    </message>
    <message>
        <source>Кега не найдена</source>
        <translation>Keg not found</translation>
    </message>
    <message>
        <source>Объём кеги меньше израсходованного</source>
        <translation>The keg volume is less than what has been poured</translation>
    </message>
    <message>
        <source>К крану уже подключена кега</source>
        <translation>A keg is already attached to the tap</translation>
    </message>
    <message>
        <source>Некорректное количество</source>
        <translation>Invalid quantity</translation>
    </message>
    <message>
        <source>Неудалось найти кегу</source>
        <translation>Could not find the keg</translation>
    </message>
    <message>
        <source>Нельзя списать больше, чем осталось</source>
        <translation>Cannot write off more than remains</translation>
    </message>
    <message>
        <source>Позиция меню не найдена</source>
        <translation>Menu item not found</translation>
    </message>
    <message>
        <source>Неизвестный тип документа</source>
        <translation>Unknown document type</translation>
    </message>
    <message>
        <source>Не удалось найти документ</source>
        <translation>Could not find the document</translation>
    </message>
    <message>
        <source>Дата проведения не может быть раньше разрешенной</source>
        <translation>The posting date cannot be earlier than allowed</translation>
    </message>
    <message>
        <source>Входящая дата не может быть раньше разрешенной</source>
        <translation>The incoming date cannot be earlier than allowed</translation>
    </message>
    <message>
        <source>Не указан терминал</source>
        <translation>No terminal given</translation>
    </message>
    <message>
        <source>После «/» укажите uuid терминала, от имени которого работает поддержка</source>
        <translation>After «/» give the uuid of the terminal that support acts as</translation>
    </message>
    <message>
        <source>Данные не сохранены: нарушено ограничение базы данных</source>
        <translation>Not saved: the data breaks a database constraint</translation>
    </message>
    <message>
        <source>Не заполнено обязательное поле</source>
        <translation>A required field is empty</translation>
    </message>
    <message>
        <source>Такая запись уже есть</source>
        <translation>Such a record already exists</translation>
    </message>
    <message>
        <source>Значение вне допустимых пределов</source>
        <translation>A value is out of its allowed range</translation>
    </message>
    <message>
        <source>Запись ссылается на несуществующие данные</source>
        <translation>The record refers to data that does not exist</translation>
    </message>
    <message>
        <source>Запись отклонена правилом базы данных</source>
        <translation>The record was refused by a database rule</translation>
    </message>
    <message>
        <source>База данных занята</source>
        <translation>The database is busy</translation>
    </message>
    <message>
        <source>Некорректный uuid терминала</source>
        <translation>Invalid terminal uuid</translation>
    </message>
    <message>
        <source>Нет данных бронирования</source>
        <translation>No booking data</translation>
    </message>
    <message>
        <source>Не выбран стол</source>
        <translation>No table chosen</translation>
    </message>
    <message>
        <source>Не указано имя клиента</source>
        <translation>No client name given</translation>
    </message>
    <message>
        <source>Неверное значение поля «%1»</source>
        <translation>Invalid value of the field «%1»</translation>
    </message>
    <message>
        <source>Поле «%1» длиннее %2 символов</source>
        <translation>The field «%1» is longer than %2 characters</translation>
    </message>
</context>
<context>
    <name>QSQLiteResult</name>
    <message>
        <source>Unable to execute statement</source>
        <translation>Unable to execute statement</translation>
    </message>
    <message>
        <source>Unable to fetch row</source>
        <translation>Unable to fetch row</translation>
    </message>
    <message>
        <source>No query</source>
        <translation>No query</translation>
    </message>
    <message>
        <source>Parameter count mismatch</source>
        <translation>Parameter count mismatch</translation>
    </message>
</context>
<context>
    <name>UserAccessService</name>
    <message>
        <source>Доступ не определен</source>
        <translation>Access not defined</translation>
    </message>
</context>
<context>
    <name>VTAPI</name>
    <message>
        <source>Некорректный адрес сервера</source>
        <translation>Invalid server address</translation>
    </message>
    <message>
        <source>Не удалось открыть файл</source>
        <translation>Could not open the file</translation>
    </message>
</context>
<context>
    <name>VTApiService</name>
    <message>
        <source>У вас устаревшая версия программы</source>
        <translation>Your program version is outdated</translation>
    </message>
    <message>
        <source>Ваша версия устарела и скоро перестанет работать. Обновите программу</source>
        <translation>Your version is outdated and will soon stop working. Update the program</translation>
    </message>
    <message>
        <source>Не удалось подключиться к серверу</source>
        <translation>Could not connect to the server</translation>
    </message>
    <message>
        <source>Работа в режиме онлайн невозможна</source>
        <translation>Working online is not possible</translation>
    </message>
    <message>
        <source>Не удалось открыть файл</source>
        <translation>Could not open the file</translation>
    </message>
</context>
<context>
    <name>WebSocketClient</name>
    <message>
        <source>Превышено время ожидание подключения к:</source>
        <translation>Timed out connecting to:</translation>
    </message>
</context>
</TS>
