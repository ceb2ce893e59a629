/*
 * Builds the ordered list of schema steps and derives the list of their recorded names from it.
 * The position of a push_back call is the position of the step in the run, so the sequence itself
 * carries the dependencies between steps: one that alters a table has to come after the one that
 * creates it. The names are read from freshly built step objects, so the two lists cannot drift
 * apart in order or length.
 */
#include "services/db/migrations/migrationlist.h"

#include "services/db/migrations/initmigration.h"
#include "services/db/migrations/acquiringmigration.h"
#include "services/db/migrations/dxbxmigration.h"
#include "services/db/migrations/mqttsyncmigration.h"
#include "services/db/migrations/menufavoritemigration.h"
#include "services/db/migrations/dxbxmarkingmigration.h"
#include "services/db/migrations/menustoppedfavoritefields.h"
#include "services/db/migrations/orderdeliverymigration.h"
#include "services/db/migrations/paymenttransactionmigration.h"
#include "services/db/migrations/updatedbysyncmigration.h"
#include "services/db/migrations/orderscreenappmigration.h"
#include "services/db/migrations/writeoffreceiptitemmigration.h"
#include "services/db/migrations/promoimagemigration.h"
#include "services/db/migrations/recipechangeaddmigration.h"
#include "services/db/migrations/receiptitemnomenclatureuuid.h"
#include "services/db/migrations/kkttaskmigration.h"
#include "services/db/migrations/clienttotalspentmigration.h"
#include "services/db/migrations/kktbyuseridmigration.h"
#include "services/db/migrations/warehousemigration.h"
#include "services/db/migrations/barcodenomenclaturemigration.h"
#include "services/db/migrations/warehousesuppliermigration.h"
#include "services/db/migrations/sortmenucategoriesmigration.h"
#include "services/db/migrations/discountbirhdaymigration.h"
#include "services/db/migrations/maxbonusmenumigration.h"
#include "services/db/migrations/receiptsmanualmigration.h"
#include "services/db/migrations/legalentityuuidmenumigration.h"
#include "services/db/migrations/nomenclaturescalemigration.h"
#include "services/db/migrations/tspiotmigration.h"
#include "services/db/migrations/discountordermigration.h"
#include "services/db/migrations/writeoffreasonmigration.h"
#include "services/db/migrations/discountreplenishmenwithexpensemigration.h"
#include "services/db/migrations/departmentscolormigration.h"
#include "services/db/migrations/receiptitemstatusatmigration.h"
#include "services/db/migrations/bookingtablemigration.h"
#include "services/db/migrations/flowcommandshashmigration.h"
#include "services/db/migrations/changebasemigration.h"
#include "services/db/migrations/changeordermigration.h"
#include "services/db/migrations/ownchangemigration.h"
#include "services/db/migrations/journalcountmigration.h"
#include "services/db/migrations/kitchenstartmigration.h"
#include "services/db/migrations/partialrecordmigration.h"
#include "services/db/migrations/unsentjournalindexmigration.h"

// Each call makes new step objects and hands their ownership to the caller; nothing is cached
// between calls. Moving an entry changes what the database looks like when that step runs, so a
// new step normally belongs at the end.
std::vector<std::unique_ptr<IMigration>> createMigrationList()
{
    std::vector<std::unique_ptr<IMigration>> list;
    // Sets capacity only; the length of the list comes from the push_back calls below.
    list.reserve(kMigrationCount);
    list.push_back(std::make_unique<InitMigration>());
    list.push_back(std::make_unique<AcquiringMigration>());
    list.push_back(std::make_unique<DxbxMigration>());
    // Creates its own table with IF NOT EXISTS, so it does not lean on the steps before it.
    list.push_back(std::make_unique<MqttSyncMigration>());
    list.push_back(std::make_unique<MenuFavoriteMigration>());
    list.push_back(std::make_unique<DxbxMarkingMigration>());
    // Its name() returns "MenuFavoriteMigration", so index 6 of migrationNames() holds that text
    // and not the class name.
    list.push_back(std::make_unique<MenuStoppedFavoriteFields>());
    // Alters the order table, which must exist by this point; otherwise the step stops at its
    // second statement.
    list.push_back(std::make_unique<OrderDeliveryMigration>());
    // Needs shift_transaction to exist, since it adds a column to it.
    list.push_back(std::make_unique<PaymentTransactionMigration>());
    list.push_back(std::make_unique<UpdatedBySyncMigration>());
    // Recorded as "OrderScreenMigration", without the "App" of the class name.
    list.push_back(std::make_unique<OrderScreenAppMigration>());
    list.push_back(std::make_unique<WriteOffReceiptItemMigration>());
    list.push_back(std::make_unique<PromoImageMigration>());
    list.push_back(std::make_unique<RecipeChangeAddMigration>());
    list.push_back(std::make_unique<ReceiptItemNomenclatureUuid>());
    list.push_back(std::make_unique<KktTaskMigration>());
    list.push_back(std::make_unique<ClientTotalSpentMigration>());
    list.push_back(std::make_unique<KktByUserIdMigration>());
    list.push_back(std::make_unique<WarehouseMigration>());
    list.push_back(std::make_unique<BarcodeNomenclatureMigration>());
    list.push_back(std::make_unique<WarehouseSupplierMigration>());
    list.push_back(std::make_unique<SortMenuCategoriesMigration>());
    list.push_back(std::make_unique<DiscountBirhdayMigration>());
    list.push_back(std::make_unique<MaxBonusMenuMigration>());
    list.push_back(std::make_unique<ReceiptsManualMigration>());
    list.push_back(std::make_unique<LegalEntityUuidMenuMigration>());
    // Adds columns to nomenclature, so the table must have been created earlier in the list.
    list.push_back(std::make_unique<NomenclatureScaleMigration>());
    list.push_back(std::make_unique<TsPiotMigration>());
    list.push_back(std::make_unique<DiscountOrderMigration>());
    list.push_back(std::make_unique<WriteoffReasonMigration>());
    list.push_back(std::make_unique<DiscountReplenishmenWithExpenseMigration>());
    list.push_back(std::make_unique<DepartmentsColorMigration>());
    list.push_back(std::make_unique<ReceiptItemStatusAtMigration>());
    list.push_back(std::make_unique<BookingTableMigration>());
    list.push_back(std::make_unique<FlowCommandsHashMigration>());
    list.push_back(std::make_unique<PartialRecordMigration>());
    list.push_back(std::make_unique<KitchenStartMigration>());
    list.push_back(std::make_unique<JournalCountMigration>());
    list.push_back(std::make_unique<ChangeBaseMigration>());
    // Adds own_at to change_base. A missing table is not passed over, so the step fails unless
    // change_base exists by now.
    list.push_back(std::make_unique<OwnChangeMigration>());
    list.push_back(std::make_unique<UnsentJournalIndexMigration>());
    list.push_back(std::make_unique<ChangeOrderMigration>());
    return list;
}

// Duplicates are kept, so the index of a name matches the index of its step. Looking a step up by
// name alone can therefore hit the wrong one of two entries.
QStringList migrationNames()
{
    QStringList names;
    // The temporary list lives until the loop ends, and the steps are destroyed with it; the names
    // are kept as separate strings.
    for (const auto &step : createMigrationList())
        names.append(step->name());
    return names;
}
