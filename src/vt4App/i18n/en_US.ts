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
        <translation>Please wait...%1</translation>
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
    <name>SettingsPage</name>
    <message>
        <source>Светлая</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Темная</source>
        <translation>Dark</translation>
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
    <name>SupportPhoneView</name>
    <message>
        <source>Телефон поддержки</source>
        <translation>Support phone</translation>
    </message>
</context>
<context>
    <name>TextButton</name>
    <message>
        <source>Button</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VTBadge</name>
    <message>
        <source>Badges</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VTNotifyDot</name>
    <message>
        <source>99+</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VTTitleValueText</name>
    <message>
        <source>%1:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VTToolBar</name>
    <message>
        <source>left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>right</source>
        <translation type="unfinished"></translation>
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
