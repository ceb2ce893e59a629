<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>AuthPage</name>
    <message>
        <source>Версия приложения %1</source>
        <translation>App version %1</translation>
    </message>
    <message>
        <source>Обновление настроек</source>
        <translation>Updating settings</translation>
    </message>
    <message>
        <source>Обновление пользователей</source>
        <translation>Updating users</translation>
    </message>
    <message>
        <source>Обновление смен</source>
        <translation>Updating shifts</translation>
    </message>
    <message>
        <source>Обновление меню</source>
        <translation>Updating the menu</translation>
    </message>
    <message>
        <source>Обновление цехов</source>
        <translation>Updating departments</translation>
    </message>
    <message>
        <source>Обновление чеков</source>
        <translation>Updating receipts</translation>
    </message>
    <message>
        <source>Обновление позиций заказов</source>
        <translation>Updating order items</translation>
    </message>
    <message>
        <source>Обновление залов</source>
        <translation>Updating halls</translation>
    </message>
    <message>
        <source>Обновление столов</source>
        <translation>Updating tables</translation>
    </message>
    <message>
        <source>Обновление заказов</source>
        <translation>Updating orders</translation>
    </message>
    <message>
        <source>Терминал хранит данные точки «%1»</source>
        <translation>The terminal holds the data of the point «%1»</translation>
    </message>
    <message>
        <source>Для входа в «%1» они будут удалены</source>
        <translation>Signing in to «%1» deletes them</translation>
    </message>
</context>
<context>
    <name>BlockPage</name>
    <message>
        <source>Неверный код</source>
        <translation>Wrong code</translation>
    </message>
    <message>
        <source>Версия приложения %1</source>
        <translation>App version %1</translation>
    </message>
</context>
<context>
    <name>DeviceSearchView</name>
    <message>
        <source>Поиск оборудования</source>
        <translation>Device search</translation>
    </message>
    <message>
        <source>Убедитесь, что на оборудовании, которое вы хотите подключить, включен режим сопряжения  </source>
        <translation>Make sure pairing mode is on for the device you want to connect  </translation>
    </message>
    <message>
        <source>Включите поиск, чтобы подключить оборудование поблизости</source>
        <translation>Turn on the search to connect a device nearby</translation>
    </message>
</context>
<context>
    <name>DialogFooter</name>
    <message>
        <source>Продолжить</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>GeneralShiftClosedDialog</name>
    <message>
        <source>Общая смена не открыта</source>
        <translation>The general shift is not open</translation>
    </message>
    <message>
        <source>Сообщите администратору или откройте общую смену на главном терминале</source>
        <translation>Tell the administrator or open the general shift on the main terminal</translation>
    </message>
</context>
<context>
    <name>HeaderWidget</name>
    <message>
        <source>Все заказы</source>
        <translation>All orders</translation>
    </message>
    <message>
        <source>Готовы</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>Готовятся</source>
        <translation>Preparing</translation>
    </message>
    <message>
        <source>стр %1/%2</source>
        <translation>p. %1/%2</translation>
    </message>
</context>
<context>
    <name>HelpPopup</name>
    <message>
        <source>Для вызова горячих клавиш нажмите</source>
        <translation>To call up the hot keys press</translation>
    </message>
    <message>
        <source>и удерживайте Back Space</source>
        <translation>and hold Back Space</translation>
    </message>
</context>
<context>
    <name>IPage</name>
    <message>
        <source>Техническая поддержка</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>LanguageKeyboard</name>
    <message>
        <source>Русский</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
</context>
<context>
    <name>LanguageSelectWidget</name>
    <message>
        <source>Выбор языка</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>LoadingPage</name>
    <message>
        <source>Техническая поддержка</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Пожалуйста ожидайте...%1</source>
        <translation>Please wait... %1</translation>
    </message>
</context>
<context>
    <name>LoginCodeWidget</name>
    <message>
        <source>Введите код авторизации</source>
        <translation>Enter your access code</translation>
    </message>
    <message>
        <source>Техническая поддержка</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Выйти из приложения</source>
        <translation>Quit the application</translation>
    </message>
</context>
<context>
    <name>LoginDomainWidget</name>
    <message>
        <source>Введите данные для входа</source>
        <translation>Enter your sign-in details</translation>
    </message>
    <message>
        <source>Домен</source>
        <translation>Domain</translation>
    </message>
    <message>
        <source>Обязательное поле</source>
        <translation>Required field</translation>
    </message>
    <message>
        <source>Войти</source>
        <translation>Sign in</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>VANTARO PACKAGE V4</source>
        <translation>VANTARO PACKAGE V4</translation>
    </message>
</context>
<context>
    <name>MqttDeviceWidget</name>
    <message>
        <source>Терминал</source>
        <translation>Terminal</translation>
    </message>
    <message>
        <source>Кухня</source>
        <translation>Kitchen</translation>
    </message>
    <message>
        <source>Сборка</source>
        <translation>Packing</translation>
    </message>
    <message>
        <source>Очередь</source>
        <translation>Queue</translation>
    </message>
    <message>
        <source>Устройства в сети</source>
        <translation>Devices on the network</translation>
    </message>
    <message>
        <source>Главный</source>
        <translation>Master</translation>
    </message>
</context>
<context>
    <name>OrderDelegate</name>
    <message>
        <source>Не готовится</source>
        <translation>Not started</translation>
    </message>
    <message>
        <source>Готовится</source>
        <translation>Preparing</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>Собрать</source>
        <translation>Pack</translation>
    </message>
    <message>
        <source>Выдать</source>
        <translation>Hand out</translation>
    </message>
</context>
<context>
    <name>OrderDelegateHeader</name>
    <message>
        <source>%1 стол</source>
        <translation>table %1</translation>
    </message>
</context>
<context>
    <name>OrderReceiptItemDelegate</name>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
</context>
<context>
    <name>RemovalConfirmation</name>
    <message>
        <source>Удалять данные можно только по рекомендации технической поддержки</source>
        <translation>Delete the data only when technical support advises it</translation>
    </message>
    <message>
        <source>Несинхронизированные операции (%1) будут потеряны</source>
        <translation>Unsynchronised operations (%1) will be lost</translation>
    </message>
    <message>
        <source>Вы уверены что хотите продолжить?</source>
        <translation>Are you sure you want to continue?</translation>
    </message>
    <message>
        <source>Продолжить (%1)</source>
        <translation>Continue (%1)</translation>
    </message>
    <message>
        <source>Продолжить</source>
        <translation>Continue</translation>
    </message>
</context>
<context>
    <name>SecretMenuDialog</name>
    <message>
        <source>Неправильный пароль</source>
        <translation>Wrong code</translation>
    </message>
    <message>
        <source>Не удалось применить настройки</source>
        <translation>The settings could not be applied</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Использовать https</source>
        <translation>Use HTTPS</translation>
    </message>
    <message>
        <source>Игнорировать ошибки ssl</source>
        <translation>Ignore SSL errors</translation>
    </message>
    <message>
        <source>Отрпавляемые логи</source>
        <translation>Logs sent</translation>
    </message>
    <message>
        <source>Удалить БД</source>
        <translation>Delete database</translation>
    </message>
    <message>
        <source>Применить</source>
        <translation>Apply</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Светлая</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Темная</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Экран сборки</source>
        <translation>Packing screen</translation>
    </message>
    <message>
        <source>Техническая поддержка</source>
        <translation>Support</translation>
    </message>
</context>
<context>
    <name>SettingsWidget</name>
    <message>
        <source>Дополнительно</source>
        <translation>Additional</translation>
    </message>
    <message>
        <source>Тема</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>Язык</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Интеграции</source>
        <translation>Integrations</translation>
    </message>
    <message>
        <source>Mqtt</source>
        <translation>MQTT</translation>
    </message>
</context>
<context>
    <name>StatusConnectPopup</name>
    <message>
        <source>Статус соединения с облаком:</source>
        <translation>Cloud connection:</translation>
    </message>
    <message>
        <source>Всего несинхронизировано операций:</source>
        <translation>Operations not yet synced:</translation>
    </message>
    <message>
        <source>Последняя синхронизация:</source>
        <translation>Last sync:</translation>
    </message>
    <message>
        <source>Локальный статус соединения (%1)</source>
        <translation>Local connection (%1)</translation>
    </message>
</context>
<context>
    <name>StatusDialog</name>
    <message>
        <source>Продолжить</source>
        <translation>Continue</translation>
    </message>
</context>
<context>
    <name>SupportDialog</name>
    <message>
        <source>Не удалось удалить данные</source>
        <translation>The data could not be removed</translation>
    </message>
</context>
<context>
    <name>SupportPhoneView</name>
    <message>
        <source>Телефон поддержки</source>
        <translation>Support phone</translation>
    </message>
</context>
<context>
    <name>SupportView</name>
    <message>
        <source>Домен</source>
        <translation>Domain</translation>
    </message>
    <message>
        <source>Имя точки</source>
        <translation>Point name</translation>
    </message>
    <message>
        <source>Название терминала</source>
        <translation>Terminal name</translation>
    </message>
    <message>
        <source>Партнёр</source>
        <translation>Partner</translation>
    </message>
    <message>
        <source>E-mail</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>Версия приложения</source>
        <translation>Application version</translation>
    </message>
    <message>
        <source>Сети</source>
        <translation>Networks</translation>
    </message>
    <message>
        <source>Удалить все данные</source>
        <translation>Delete all data</translation>
    </message>
    <message>
        <source>Выйти из приложения</source>
        <translation>Quit the application</translation>
    </message>
</context>
<context>
    <name>SupportWidget</name>
    <message>
        <source>Техническая поддержка</source>
        <translation>Technical support</translation>
    </message>
</context>
<context>
    <name>TextButton</name>
    <message>
        <source>Button</source>
        <translation>Button</translation>
    </message>
</context>
<context>
    <name>VTBadge</name>
    <message>
        <source>Badges</source>
        <translation>Badges</translation>
    </message>
</context>
<context>
    <name>VTNotifyDot</name>
    <message>
        <source>99+</source>
        <translation>99+</translation>
    </message>
</context>
<context>
    <name>VTTitleValueText</name>
    <message>
        <source>%1:</source>
        <translation>%1:</translation>
    </message>
</context>
<context>
    <name>VTToolBar</name>
    <message>
        <source>left</source>
        <translation>left</translation>
    </message>
    <message>
        <source>right</source>
        <translation>right</translation>
    </message>
</context>
<context>
    <name>VTVirtualKeyboard</name>
    <message>
        <source>Ввод</source>
        <translation>Enter</translation>
    </message>
</context>
<context>
    <name>VTVirtualNumpad</name>
    <message>
        <source>Ввод</source>
        <translation>Enter</translation>
    </message>
</context>
</TS>
